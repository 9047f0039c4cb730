#include "context/TextInsertionService.h"

#include "base/Text.h"
#include "context/TextArithmetic.h"

namespace tolvane {

std::optional<DeferredSwapOutcome> TextInsertionService::deferredSwapEligibility(CleanupLevel level,
                                                                                 DeferredSwapPurpose purpose,
                                                                                 bool isEnabled,
                                                                                 InsertionStrategy strategy) {
    if (!isEnabled)
        return DeferredSwapOutcome::disabled;
    if (strategy != InsertionStrategy::accessibility)
        return DeferredSwapOutcome::strategyIneligible;
    switch (purpose) {
    case DeferredSwapPurpose::finalTranscript:
        return std::nullopt;
    case DeferredSwapPurpose::polish:
        if (level == CleanupLevel::medium || level == CleanupLevel::high)
            return std::nullopt;
        return DeferredSwapOutcome::levelIneligible;
    case DeferredSwapPurpose::ultraPolish:
    case DeferredSwapPurpose::ultraOffer:
        if (level == CleanupLevel::ultra)
            return std::nullopt;
        return DeferredSwapOutcome::levelIneligible;
    }
    return DeferredSwapOutcome::levelIneligible;
}

QCoro::Task<DeferredSwapResult> TextInsertionService::swapInsertedText(Uuid sessionID, std::string text,
                                                                       CleanupLevel level, DeferredSwapPurpose purpose,
                                                                       bool isEnabled) {
    const auto self = shared_from_this();
    const auto claimed = claimReceipt(sessionID);
    if (std::holds_alternative<receipt_claim::Unavailable>(claimed))
        co_return DeferredSwapResult{DeferredSwapOutcome::receiptMissing, {}, {}};
    const auto now = ports_.clock->now();
    if (const auto* invalidated = std::get_if<receipt_claim::Invalidated>(&claimed))
        co_return DeferredSwapResult{invalidated->reason, {},
                                     millisecondsBetween(invalidated->receipt.insertedAt, now)};
    const auto acquired = std::get<receipt_claim::Acquired>(claimed);
    const auto& receipt = acquired.receipt;
    const auto& target = acquired.target;
    const auto claim = acquired.claim;
    const double latency = millisecondsBetween(receipt.insertedAt, now);
    auto finish = [&](DeferredSwapOutcome outcome) {
        releaseClaim(sessionID, claim);
        return DeferredSwapResult{outcome, {}, latency};
    };

    if (const auto refusal = deferredSwapEligibility(level, purpose, isEnabled, receipt.strategy))
        co_return finish(*refusal);
    // The offer and the final transcript use the receipt's own life (renewed for the offer,
    // extended while an early text waits for its final); polish has the fixed window.
    const bool ownLife = purpose == DeferredSwapPurpose::ultraOffer || purpose == DeferredSwapPurpose::finalTranscript;
    const double deadline = ownLife ? receipt.expiresAfterMilliseconds : 1200.0;
    if (latency > deadline)
        co_return finish(DeferredSwapOutcome::deadlineMissed);

    const bool secure = co_await ports_.accessibility->secureInputActive();
    if (const auto lost = checkClaim(sessionID, claim))
        co_return DeferredSwapResult{*lost, {}, latency};
    if (secure)
        co_return finish(DeferredSwapOutcome::secureField);
    const bool focused = co_await ports_.reader->isTargetStillFocused(target);
    if (const auto lost = checkClaim(sessionID, claim))
        co_return DeferredSwapResult{*lost, {}, latency};
    if (!focused || target->bundleIdentifier != receipt.bundleIdentifier || !target->windowIdentifier ||
        *target->windowIdentifier != receipt.windowID || target->elementSignature != receipt.elementSignature)
        co_return finish(DeferredSwapOutcome::targetChanged);

    const auto inPlace = co_await textInRange(receipt.element, receipt.insertedRange.location, receipt.insertedRange.length);
    if (!inPlace || *inPlace != receipt.text)
        co_return finish(DeferredSwapOutcome::textModified);
    const auto caret = co_await ports_.accessibility->selectedTextRange(receipt.element);
    if (!caret || *caret != TextRange{receipt.cursorOffsetAfterInsert, 0})
        co_return finish(DeferredSwapOutcome::cursorMoved);

    const std::string newText = receipt.boundaryPrefix + text + receipt.boundarySuffix;
    const bool renews = purpose == DeferredSwapPurpose::finalTranscript &&
                        (level == CleanupLevel::medium || level == CleanupLevel::high || level == CleanupLevel::ultra);
    const auto renew = [&](const std::string& shown, bool written) {
        if (!renews) {
            releaseClaim(sessionID, claim);
            return;
        }
        if (!written && level != CleanupLevel::ultra) {
            renewLiveReceipt(receipt, target);
            return;
        }
        InsertionReceipt fresh = receipt;
        fresh.id = Uuid::random();
        fresh.insertedAt = ports_.clock->now();
        fresh.text = shown;
        fresh.contentText = text;
        fresh.insertedRange = {receipt.insertedRange.location, fieldtext::utf16Length(newText)};
        fresh.cursorOffsetAfterInsert = fresh.insertedRange.location + fresh.insertedRange.length;
        fresh.expiresAfterMilliseconds = level == CleanupLevel::ultra ? 30000.0 : 1200.0;
        publishReceipt(fresh, target);
    };
    if (text::canonicallyEqual(newText, receipt.text)) {
        renew(newText, false);
        co_return DeferredSwapResult{DeferredSwapOutcome::notNeeded, text, latency};
    }

    const auto epoch = inputEpochs_->epoch(receipt.processIdentifier);
    TextWrite job1{
        receipt.element, receipt.insertedRange, receipt.text, newText, epochGuard(receipt.processIdentifier, epoch)};
    const auto written = co_await ports_.accessibility->write(job1);
    if (written == TextWriteResult::guardRefused)
        co_return finish(DeferredSwapOutcome::userTyped);
    if (written == TextWriteResult::textMismatch)
        co_return finish(DeferredSwapOutcome::textModified);

    const auto newLength = fieldtext::utf16Length(newText);
    const auto location = receipt.insertedRange.location;
    if (written == TextWriteResult::written) {
        const auto lost = checkClaim(sessionID, claim);
        const auto readBack = co_await textInRange(receipt.element, location, newLength);
        const auto caretAfter = co_await ports_.accessibility->selectedTextRange(receipt.element);
        const bool verified = readBack && fieldtext::utf16Length(*readBack) == newLength &&
                              foldQuotes(*readBack) == foldQuotes(newText);
        // The claim may have been lost while the field was read.
        const auto lostNow = lost ? lost : checkClaim(sessionID, claim);
        if (lostNow)
            co_return DeferredSwapResult{verified ? DeferredSwapOutcome::applied : *lostNow,
                                         verified ? std::optional(text) : std::nullopt, latency};
        if (!verified)
            co_return finish(DeferredSwapOutcome::writeFailed);
        if (!caretAfter || *caretAfter != TextRange{location + newLength, 0}) {
            releaseClaim(sessionID, claim);
            co_return DeferredSwapResult{DeferredSwapOutcome::applied, text, latency};
        }
        renew(*readBack, true);
        co_return DeferredSwapResult{DeferredSwapOutcome::applied, text, latency};
    }

    // The write failed, or landed without its caret: put the receipt's text back, but only
    // over our own new text and only while the user has not typed.
    if (const auto lost = checkClaim(sessionID, claim))
        co_return DeferredSwapResult{*lost, {}, latency};
    if (written == TextWriteResult::caretNotPlaced) {
        TextWrite job2{receipt.element, TextRange{location, newLength}, newText,
                                                       receipt.text, epochGuard(receipt.processIdentifier, epoch)};
        co_await ports_.accessibility->write(job2);
    }
    co_return finish(DeferredSwapOutcome::writeFailed);
}

} // namespace tolvane
