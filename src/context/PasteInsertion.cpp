#include "context/TextInsertionService.h"

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "context/TextArithmetic.h"

namespace tolvane {

QCoro::Task<InsertionResult> TextInsertionService::pasteRoad(std::string text, FocusedTargetRef target,
                                                             bool afterFailedWrite) {
    const auto outcome = co_await pasteIntoTarget(text, target);
    switch (outcome) {
    case PasteOutcome::pasted:
        if (!afterFailedWrite)
            lastOpaqueInsertion_ = OpaqueInsertionMarker{target->processIdentifier, target->element, text,
                                                         ports_.wallClock->now(),
                                                         inputEpochs_->epoch(target->processIdentifier)};
        co_return InsertionResult{InsertionOutcome::pasteboardPaste, {}};
    case PasteOutcome::focusLost:
        co_return InsertionResult{InsertionOutcome::focusChanged, {}};
    case PasteOutcome::unseen:
    case PasteOutcome::keystrokeFailed:
    case PasteOutcome::snapshotFailed:
    case PasteOutcome::clipboardUnwritable:
        break;
    }
    // A paste that did not land leaves no dictation on the clipboard, where every clipboard
    // manager and the next paste anywhere would find it, and takes nothing of the user's copy:
    // the user's clipboard is back and the outcome points to History, which holds the text.
    co_return InsertionResult{InsertionOutcome::failed, {}};
}

std::string TextInsertionService::opaquePasteText(const std::string& text, const FocusedTarget& target) const {
    if (!lastOpaqueInsertion_)
        return text;
    const auto& marker = *lastOpaqueInsertion_;
    if (marker.processIdentifier != target.processIdentifier || !(marker.window == target.element))
        return text;
    if (inputEpochs_->epoch(marker.processIdentifier) != marker.inputEpochAfterInsert || marker.text.empty())
        return text;
    const auto age = ports_.wallClock->now() - marker.insertedAt;
    if (age < Date::duration::zero() || age > std::chrono::seconds(30))
        return text;
    return fieldtext::applyBoundarySpacing(text, marker.text, std::nullopt);
}

QCoro::Task<std::optional<TextInsertionService::PasteBaseline>>
TextInsertionService::readPasteBaseline(AccessibilityElement element) {
    PasteBaseline baseline;
    baseline.value = co_await ports_.accessibility->stringAttribute(element, StringAttribute::value);
    baseline.selectedRange = co_await ports_.accessibility->selectedTextRange(element);
    if (!baseline.value && !baseline.selectedRange)
        co_return std::nullopt;
    co_return baseline;
}

QCoro::Task<TextInsertionService::PasteOutcome> TextInsertionService::pasteIntoTarget(std::string text,
                                                                                     FocusedTargetRef target) {
    // Pastes keep strict order: the next snapshot must see the user's clipboard, never
    // the previous dictation's text.
    if (pendingPasteboardRestoration_) {
        auto previous = *pendingPasteboardRestoration_;
        try {
            co_await previous.wait();
        } catch (const std::exception&) {
        }
        pendingPasteboardRestoration_.reset();
    }
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return PasteOutcome::focusLost;
    const auto baseline = co_await readPasteBaseline(target->element);
    auto snapshot = co_await ports_.pasteboard->capture(shutdown_.get_token());
    if (!snapshot)
        co_return PasteOutcome::snapshotFailed;
    const auto changeCount = co_await ports_.pasteboard->writeText(text);
    if (!changeCount)
        co_return PasteOutcome::clipboardUnwritable;
    if (!co_await ports_.reader->isTargetStillFocused(target)) {
        co_await ports_.pasteboard->restore(*changeCount, *snapshot);
        co_return PasteOutcome::focusLost;
    }
    if (!co_await ports_.keystrokes->postPaste(shutdown_.get_token())) {
        co_await ports_.pasteboard->restore(*changeCount, *snapshot);
        co_return PasteOutcome::keystrokeFailed;
    }
    const bool opaque = target->kind == FocusedTargetKind::opaqueEditorWindow;
    bool seen = false;
    if (baseline) {
        seen = co_await waitForPasteToLand(ports_.accessibility, ports_.sleeps, ports_.clock, target->element, baseline,
                                           opaque, shutdown_.get_token());
        if (!seen) {
            // Given up: the dictation leaves the clipboard now.
            co_await ports_.pasteboard->restore(*changeCount, *snapshot);
            co_return PasteOutcome::unseen;
        }
    }
    auto pasteboard = ports_.pasteboard;
    auto accessibility = ports_.accessibility;
    auto sleeps = ports_.sleeps;
    auto clock = ports_.clock;
    auto element = target->element;
    const auto count = *changeCount;
    auto restoration = TaskHandle::start([pasteboard, accessibility, sleeps, clock, element, baseline, opaque, seen,
                                          count, snapshot = *snapshot](std::stop_token token) {
        return restorePasteboardAfterPaste(pasteboard, accessibility, sleeps, clock, element, baseline, opaque, seen,
                                           count, snapshot, token);
    });
    if (!restoration.isFinished())
        pendingPasteboardRestoration_ = restoration;
    co_return PasteOutcome::pasted;
}

QCoro::Task<bool> TextInsertionService::waitForPasteToLand(std::shared_ptr<AccessibilityPort> accessibility,
                                                           std::shared_ptr<SleepSource> sleeps,
                                                           std::shared_ptr<ContinuousClockSource> clock,
                                                           AccessibilityElement element,
                                                           std::optional<PasteBaseline> baseline, bool opaqueWindow,
                                                           std::stop_token token) {
    const auto deadline =
        clock->now() + std::chrono::milliseconds(baseline || opaqueWindow ? 1000 : 700);
    for (;;) {
        if (clock->now() >= deadline)
            co_return false;
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(40), token);
        } catch (const CancellationError&) {
            // Shutting down: whatever restoration waits on this runs at once.
            co_return false;
        }
        if (!baseline)
            continue;
        const auto value = co_await accessibility->stringAttribute(element, StringAttribute::value);
        const auto range = co_await accessibility->selectedTextRange(element);
        if (!value && !range)
            continue;
        const bool valueDiffers = value.has_value() != baseline->value.has_value() ||
                                  (value && !text::canonicallyEqual(*value, *baseline->value));
        const bool rangeDiffers = range.has_value() != baseline->selectedRange.has_value() ||
                                  (range && *range != *baseline->selectedRange);
        if (valueDiffers || rangeDiffers)
            co_return true;
    }
}

QCoro::Task<void> TextInsertionService::restorePasteboardAfterPaste(
    std::shared_ptr<PasteboardPort> pasteboard, std::shared_ptr<AccessibilityPort> accessibility,
    std::shared_ptr<SleepSource> sleeps, std::shared_ptr<ContinuousClockSource> clock, AccessibilityElement element,
    std::optional<PasteBaseline> baseline, bool opaqueWindow, bool alreadySeen, std::int64_t changeCount,
    PasteboardSnapshot snapshot, std::stop_token token) {
    if (alreadySeen) {
        // Give the application a moment to read the clipboard after the field changed.
        try {
            co_await sleeps->sleepFor(std::chrono::milliseconds(80), token);
        } catch (const CancellationError&) {
            // Shutting down: restore now.
        }
    } else {
        co_await waitForPasteToLand(accessibility, sleeps, clock, element, baseline, opaqueWindow, token);
    }
    co_await pasteboard->restore(changeCount, std::move(snapshot));
}

} // namespace tolvane
