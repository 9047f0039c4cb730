/*
 * Confirms that a written text really stands in the field, then tracks per session whether that
 * text may still be swapped. confirmInsertion works on a Pending entry of receiptStates_ and
 * yields a receipt once text and caret agree; publishReceipt makes it Live and starts a watcher
 * that invalidates it when it expires or the field changes. claimReceipt moves Live to InFlight,
 * after which checkClaim tells the claimer whether the claim still holds and releaseClaim drops
 * it. The map entry is the one shared state, so a change of its alternative is what the parties
 * see of each other.
 */
#include "context/TextInsertionService.h"

#include <array>

#include "base/async/Cancellation.h"
#include "context/TextArithmetic.h"

namespace tolvane {

InsertionReceipt TextInsertionService::makeReceipt(Uuid sessionID, const std::string& readBack, const std::string& text,
                                                   const std::string& written, TextRange inserted,
                                                   const FocusedTarget& target) {
    InsertionReceipt receipt;
    receipt.id = Uuid::random();
    receipt.sessionID = sessionID;
    // The text is kept as the field reported it, because watchLiveReceipt compares it exactly. The
    // wording that was asked for goes to contentText.
    receipt.text = readBack;
    receipt.contentText = text;
    // Only a space that the text did not bring itself counts as added. Text "hello" written as "
    // hello " gets a space on both sides; text " hello" written unchanged gets an empty prefix.
    const bool addedBefore = !written.empty() && written.front() == ' ' && (text.empty() || text.front() != ' ');
    const bool addedAfter = !written.empty() && written.back() == ' ' && (text.empty() || text.back() != ' ');
    receipt.boundaryPrefix = addedBefore ? " " : "";
    receipt.boundarySuffix = addedAfter ? " " : "";
    receipt.insertedAt = ports_.clock->now();
    receipt.bundleIdentifier = target.bundleIdentifier.value_or("");
    receipt.windowID = target.windowIdentifier.value_or(0);
    receipt.elementSignature = target.elementSignature;
    // The caret is expected right behind the text: inserted at 5 with 6 units, it belongs at 11.
    // The watcher treats other positions as a moved cursor.
    receipt.cursorOffsetAfterInsert = inserted.location + inserted.length;
    receipt.insertedRange = inserted;
    receipt.strategy = InsertionStrategy::accessibility;
    receipt.processIdentifier = target.processIdentifier;
    receipt.element = target.element;
    // Counted from insertedAt; extendReceipt can raise it later.
    receipt.expiresAfterMilliseconds = 1200.0;
    // This is the baseline from which readBackInsertedText notices later input.
    receipt.inputEpochAfterInsert = inputEpochs_->epoch(target.processIdentifier);
    return receipt;
}

QCoro::Task<std::optional<InsertionReceipt>>
TextInsertionService::confirmInsertion(std::optional<Uuid> sessionID, std::string text, std::string written,
                                       std::optional<InsertionBoundary> boundary, FocusedTargetRef target) {
    if (!sessionID)
        co_return std::nullopt;
    // A field may take a moment to show the write, so there are up to four attempts, with pauses
    // that add up to 8, 24 and 48 ms after the first.
    constexpr std::array<int, 4> delays{0, 8, 16, 24};
    for (const int delay : delays) {
        if (delay > 0 && !co_await pause(std::chrono::milliseconds(delay))) {
            // An interrupted pause ends the confirmation, and the Pending entry must not outlive
            // it.
            discardPendingReceipt(*sessionID);
            co_return std::nullopt;
        }
        // The entry is looked up anew in each round, since it may have been removed or invalidated
        // during the suspensions of the round before.
        const auto state = receiptStates_.find(*sessionID);
        if (state == receiptStates_.end())
            co_return std::nullopt;
        const auto* pending = std::get_if<receipt_state::Pending>(&state->second);
        if (!pending || pending->pending.invalidationReason)
            co_return std::nullopt;
        if (!target->bundleIdentifier || !target->windowIdentifier || !boundary)
            continue;
        const auto location = boundary->selectedRange.location;
        const auto length = fieldtext::utf16Length(written);
        const auto readBack = co_await textInRange(target->element, location, length);
        const auto caret = co_await ports_.accessibility->selectedTextRange(target->element);
        // The caret must be an empty selection directly after the text. With the old selection at
        // 5 and " hello" written, that is {11, 0}.
        if (!caret || *caret != TextRange{location + length, 0})
            continue;
        // Quotes are folded because a field may turn straight ones into typographic ones. Each is
        // one UTF-16 unit either way, so the length must still match exactly.
        if (readBack && fieldtext::utf16Length(*readBack) == length && foldQuotes(*readBack) == foldQuotes(written))
            co_return makeReceipt(*sessionID, *readBack, text, written, {location, length}, *target);
    }
    co_return std::nullopt;
}

void TextInsertionService::discardPendingReceipt(Uuid sessionID) {
    const auto state = receiptStates_.find(sessionID);
    // An entry that has already left Pending belongs to a later stage and stays.
    if (state != receiptStates_.end() && std::holds_alternative<receipt_state::Pending>(state->second))
        receiptStates_.erase(state);
}

// Replaces whatever entry the session had. The watcher gets only a weak pointer, so it does not
// keep the service alive by itself.
void TextInsertionService::publishReceipt(InsertionReceipt receipt, FocusedTargetRef target) {
    receiptStates_[receipt.sessionID] = receipt_state::Live{receipt, target};
    std::weak_ptr<TextInsertionService> weak = weak_from_this();
    keepTask(TaskHandle::start([weak, receipt, target](std::stop_token token) {
        return watchLiveReceipt(weak, receipt, target, token);
    }));
}

void TextInsertionService::renewLiveReceipt(InsertionReceipt receipt, FocusedTargetRef target) {
    // The new id makes the previous watcher stop at its next look, leaving the receipt to the new
    // one. insertedAt is unchanged, so the lifetime still runs from the insertion.
    receipt.id = Uuid::random();
    publishReceipt(std::move(receipt), std::move(target));
}

void TextInsertionService::extendReceipt(Uuid sessionID, double milliseconds) {
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return;
    const auto* live = std::get_if<receipt_state::Live>(&state->second);
    // A receipt is only ever lengthened: with 1200 ms held, a request for 1000 changes nothing,
    // and 3000 takes effect.
    if (!live || live->receipt.expiresAfterMilliseconds >= milliseconds)
        return;
    // The watcher holds its own copy of the receipt and would keep to the old deadline, so a
    // longer lifetime needs a renewal rather than a change in the map.
    InsertionReceipt longer = live->receipt;
    longer.expiresAfterMilliseconds = milliseconds;
    renewLiveReceipt(std::move(longer), live->target);
}

// The first reason wins: a Pending entry keeps the one it has, and an Invalidated entry matches no
// branch. Pending is only marked, for confirmInsertion to notice, because there is no receipt yet.
void TextInsertionService::invalidateReceipt(Uuid sessionID, DeferredSwapOutcome reason) {
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return;
    if (auto* pending = std::get_if<receipt_state::Pending>(&state->second)) {
        if (!pending->pending.invalidationReason)
            pending->pending.invalidationReason = reason;
    } else if (auto* live = std::get_if<receipt_state::Live>(&state->second)) {
        state->second = receipt_state::Invalidated{live->receipt, reason};
    } else if (auto* inFlight = std::get_if<receipt_state::InFlight>(&state->second)) {
        // Taking the entry out of InFlight voids the claim; the next checkClaim reports the
        // reason.
        state->second = receipt_state::Invalidated{inFlight->receipt, reason};
    }
}

void TextInsertionService::invalidateWatchedReceipt(Uuid sessionID, Uuid receiptID, DeferredSwapOutcome reason) {
    // A watcher speaks only for its own receipt: one renewed by a swap meanwhile has
    // another id and its own watcher.
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return;
    const InsertionReceipt* held = nullptr;
    if (const auto* live = std::get_if<receipt_state::Live>(&state->second))
        held = &live->receipt;
    else if (const auto* inFlight = std::get_if<receipt_state::InFlight>(&state->second))
        held = &inFlight->receipt;
    if (held && held->id == receiptID)
        invalidateReceipt(sessionID, reason);
}

QCoro::Task<void> TextInsertionService::watchLiveReceipt(std::weak_ptr<TextInsertionService> service,
                                                         InsertionReceipt receipt, FocusedTargetRef target,
                                                         std::stop_token token) {
    auto expired = [&receipt](const TextInsertionService& s) {
        return millisecondsBetween(receipt.insertedAt, s.ports_.clock->now()) >= receipt.expiresAfterMilliseconds;
    };
    // Each round holds the service strongly only while using it. During the sleep just the sleep
    // source is held, so the service can be destroyed meanwhile, which the next lock detects.
    for (;;) {
        {
            const auto self = service.lock();
            if (!self)
                co_return;
            if (expired(*self)) {
                self->invalidateWatchedReceipt(receipt.sessionID, receipt.id, DeferredSwapOutcome::deadlineMissed);
                co_return;
            }
        }
        std::shared_ptr<SleepSource> sleeps;
        if (const auto self = service.lock())
            sleeps = self->ports_.sleeps;
        else
            co_return;
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(50), token);
        } catch (const CancellationError&) {
            co_return;
        }
        const auto self = service.lock();
        if (!self)
            co_return;
        const auto state = self->receiptStates_.find(receipt.sessionID);
        if (state == self->receiptStates_.end())
            co_return;
        const auto* live = std::get_if<receipt_state::Live>(&state->second);
        // A claimed receipt is no longer Live and a renewed one has another id; in both cases this
        // watcher has nothing left to guard.
        if (!live || live->receipt.id != receipt.id)
            co_return;
        // The checks below suspend, and the entry may change meanwhile, so invalidation goes
        // through the id comparison again.
        auto invalidate = [&](DeferredSwapOutcome reason) {
            self->invalidateWatchedReceipt(receipt.sessionID, receipt.id, reason);
        };
        // Secure input is tested first, before the caret or text is read from the field.
        if (co_await self->ports_.accessibility->secureInputActive()) {
            invalidate(DeferredSwapOutcome::secureField);
            co_return;
        }
        if (!co_await self->ports_.reader->isTargetStillFocused(target)) {
            invalidate(DeferredSwapOutcome::targetChanged);
            co_return;
        }
        const auto caret = co_await self->ports_.accessibility->selectedTextRange(receipt.element);
        if (!caret || caret->location != receipt.cursorOffsetAfterInsert || caret->length != 0) {
            invalidate(DeferredSwapOutcome::cursorMoved);
            co_return;
        }
        const auto inPlace =
            co_await self->textInRange(receipt.element, receipt.insertedRange.location, receipt.insertedRange.length);
        // No quote folding here: receipt.text already has the field's own form, so a difference
        // means an edit.
        if (!inPlace || *inPlace != receipt.text) {
            invalidate(DeferredSwapOutcome::textModified);
            co_return;
        }
    }
}

// Only a Live receipt can be acquired, and only once, since it becomes InFlight. An Invalidated
// one hands over its reason a single time and is erased. Pending and InFlight entries answer
// Unavailable and stay as they are.
InsertionReceiptClaim TextInsertionService::claimReceipt(Uuid sessionID) {
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return receipt_claim::Unavailable{};
    if (const auto* live = std::get_if<receipt_state::Live>(&state->second)) {
        const auto claim = Uuid::random();
        // Must be built before the next assignment, which destroys the Live value that the pointer
        // refers to.
        receipt_claim::Acquired acquired{live->receipt, live->target, claim};
        state->second = receipt_state::InFlight{live->receipt, live->target, claim};
        return acquired;
    }
    if (const auto* invalidated = std::get_if<receipt_state::Invalidated>(&state->second)) {
        receipt_claim::Invalidated answer{invalidated->receipt, invalidated->reason};
        receiptStates_.erase(state);
        return answer;
    }
    return receipt_claim::Unavailable{};
}

void TextInsertionService::releaseClaim(Uuid sessionID, Uuid claim) {
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return;
    // The claim must match, so a late release cannot erase an entry that someone else has claimed
    // since.
    if (const auto* inFlight = std::get_if<receipt_state::InFlight>(&state->second); inFlight && inFlight->claim == claim)
        receiptStates_.erase(state);
}

// An empty result means the claim still holds. An invalidation reason is reported once and its
// entry erased, so asking again gives receiptMissing, as does a claim that does not match.
std::optional<DeferredSwapOutcome> TextInsertionService::checkClaim(Uuid sessionID, Uuid claim) {
    const auto state = receiptStates_.find(sessionID);
    if (state == receiptStates_.end())
        return DeferredSwapOutcome::receiptMissing;
    if (const auto* inFlight = std::get_if<receipt_state::InFlight>(&state->second); inFlight && inFlight->claim == claim)
        return std::nullopt;
    if (const auto* invalidated = std::get_if<receipt_state::Invalidated>(&state->second)) {
        const auto reason = invalidated->reason;
        receiptStates_.erase(state);
        return reason;
    }
    return DeferredSwapOutcome::receiptMissing;
}

} // namespace tolvane
