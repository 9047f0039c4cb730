#include "context/TextInsertionService.h"

#include <set>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "context/TextArithmetic.h"

namespace tolvane {

namespace {

constexpr auto kTick = std::chrono::milliseconds(40);
constexpr auto kSlowTick = std::chrono::milliseconds(200);
constexpr auto kQuickWatch = std::chrono::seconds(2);
// Once the target has read our text, time for it to read the rest (a second type, a
// retry) before the user's clipboard comes back.
constexpr auto kReadGrace = std::chrono::milliseconds(500);
// Once the field shows the paste, the paste is over; a moment for the application.
constexpr auto kSeenGrace = std::chrono::milliseconds(80);
// A target that neither reads nor loses the focus in this time keeps the dictation on the
// clipboard: putting the earlier copy back could still hand it to that target.
constexpr auto kWatchLimit = std::chrono::seconds(60);

// Sleeps; false when stopped, never throws.
QCoro::Task<bool> sleepOrStop(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds duration,
                              std::stop_token token) {
    try {
        co_await sleeps->sleepFor(duration, token);
        co_return true;
    } catch (const CancellationError&) {
        co_return false;
    }
}

} // namespace

QCoro::Task<InsertionResult> TextInsertionService::pasteRoad(std::string text, FocusedTargetRef target,
                                                             bool afterFailedWrite) {
    const auto outcome = co_await pasteIntoTarget(text, target);
    switch (outcome) {
    case PasteOutcome::pasted:
    case PasteOutcome::pastedUnverified:
        if (!afterFailedWrite)
            lastOpaqueInsertion_ = OpaqueInsertionMarker{target->processIdentifier, target->element, text,
                                                         ports_.wallClock->now(),
                                                         inputEpochs_->epoch(target->processIdentifier)};
        co_return InsertionResult{outcome == PasteOutcome::pasted
                                      ? InsertionOutcome::pasteboardPaste
                                      : InsertionOutcome::pasteboardPasteUnverified,
                                  {}};
    case PasteOutcome::leftOnClipboard:
        // The target has not read it yet and may still: the text stays on the clipboard (marked
        // for clipboard managers as a secret) and the user's earlier copy comes back only once
        // the target cannot read ours any more.
        co_return InsertionResult{InsertionOutcome::copiedForManualInsertion, {}};
    case PasteOutcome::focusLost:
        co_return InsertionResult{InsertionOutcome::focusChanged, {}};
    case PasteOutcome::notAnX11Window:
        // Our Ctrl+V cannot reach a Wayland window, but the compositor hands the X11 clipboard
        // on to it: the text waits there for the user's own paste.
        if (co_await ports_.pasteboard->writeText(text))
            co_return InsertionResult{InsertionOutcome::copiedForManualInsertion, {}};
        break;
    case PasteOutcome::keystrokeFailed:
    case PasteOutcome::snapshotFailed:
    case PasteOutcome::clipboardUnwritable:
        break;
    }
    // Nothing was sent: the user's clipboard is as it was, and History holds the text.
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

QCoro::Task<std::optional<PasteboardSnapshot>> TextInsertionService::takeOverHeldClipboard() {
    auto held = std::exchange(heldClipboard_, nullptr);
    auto pending = std::exchange(pendingPasteboardRestoration_, std::nullopt);
    if (!held || !pending || pending->isFinished())
        co_return std::nullopt;
    held->handedOver = true;
    pending->cancel();
    try {
        co_await pending->wait();
    } catch (const std::exception&) {
    }
    // The previous dictation may still sit on the clipboard, waiting for a target that never
    // read it: the user's copy from before it is what this paste must give back.
    PasteProgress progress;
    co_await updateProgress(ports_.pasteboard, *held, ports_.clock->now(), progress);
    if (progress.newerCopy)
        co_return std::nullopt;
    co_return held->snapshot;
}

QCoro::Task<TextInsertionService::PasteOutcome>
TextInsertionService::pasteIntoTarget(std::string text, FocusedTargetRef target) {
    if (ports_.pasteOnlyIntoX11Windows && !target->windowIdentifier)
        co_return PasteOutcome::notAnX11Window;
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return PasteOutcome::focusLost;
    // Pastes keep strict order: the next snapshot must see the user's clipboard, never the
    // previous dictation's text.
    auto earlier = co_await takeOverHeldClipboard();
    const auto baseline = co_await readPasteBaseline(target->element);
    if (!earlier)
        earlier = co_await ports_.pasteboard->capture(shutdown_.get_token());
    if (!earlier)
        co_return PasteOutcome::snapshotFailed;
    const auto changeCount = co_await ports_.pasteboard->writeText(text);
    if (!changeCount)
        co_return PasteOutcome::clipboardUnwritable;
    if (!co_await ports_.reader->isTargetStillFocused(target)) {
        co_await ports_.pasteboard->restore(*changeCount, *earlier);
        co_return PasteOutcome::focusLost;
    }
    if (!co_await ports_.keystrokes->postPaste(shutdown_.get_token())) {
        co_await ports_.pasteboard->restore(*changeCount, *earlier);
        co_return PasteOutcome::keystrokeFailed;
    }

    auto held = std::make_shared<HeldClipboard>();
    held->snapshot = std::move(*earlier);
    held->changeCount = *changeCount;
    if (target->windowIdentifier)
        held->targetProgram = ports_.pasteboard->programOf(*target->windowIdentifier);
    const bool opaque = target->kind == FocusedTargetKind::opaqueEditorWindow;
    const auto deadline = ports_.clock->now() + std::chrono::milliseconds(baseline || opaque ? 1000 : 700);
    PasteProgress progress;
    std::optional<ContinuousInstant> seenAt;
    while (ports_.clock->now() < deadline && co_await pause(kTick)) {
        co_await updateProgress(ports_.pasteboard, *held, ports_.clock->now(), progress);
        if (baseline && co_await fieldShowsChange(ports_.accessibility, target->element, baseline)) {
            seenAt = ports_.clock->now();
            break;
        }
        if (!baseline && progress.targetRead)
            break;
    }
    auto restoration =
        TaskHandle::start([ports = ports_, held, target, baseline, progress, seenAt](std::stop_token token) {
            return restorePasteboardAfterPaste(ports, held, target, baseline, progress, seenAt, token);
        });
    if (!restoration.isFinished()) {
        pendingPasteboardRestoration_ = restoration;
        heldClipboard_ = held;
    }
    if (seenAt)
        co_return PasteOutcome::pasted;
    co_return progress.targetRead ? PasteOutcome::pastedUnverified : PasteOutcome::leftOnClipboard;
}

QCoro::Task<bool> TextInsertionService::fieldShowsChange(std::shared_ptr<AccessibilityPort> accessibility,
                                                         AccessibilityElement element,
                                                         std::optional<PasteBaseline> baseline) {
    if (!baseline)
        co_return false;
    const auto value = co_await accessibility->stringAttribute(element, StringAttribute::value);
    const auto range = co_await accessibility->selectedTextRange(element);
    if (!value && !range)
        co_return false;
    const bool valueDiffers = value.has_value() != baseline->value.has_value() ||
                              (value && !text::canonicallyEqual(*value, *baseline->value));
    const bool rangeDiffers = range.has_value() != baseline->selectedRange.has_value() ||
                              (range && *range != *baseline->selectedRange);
    co_return valueDiffers || rangeDiffers;
}

QCoro::Task<void> TextInsertionService::updateProgress(std::shared_ptr<PasteboardPort> pasteboard,
                                                       const HeldClipboard& held, ContinuousInstant now,
                                                       PasteProgress& progress) {
    const auto activity = co_await pasteboard->activity();
    std::set<std::uint64_t> readingPrograms;
    std::size_t targetReads = 0;
    for (const auto window : activity.readers) {
        const auto program = pasteboard->programOf(window);
        readingPrograms.insert(program);
        if (held.targetProgram && program == *held.targetProgram)
            ++targetReads;
    }
    // A program that read our text and then took the clipboard is a clipboard manager keeping
    // it alive: what it holds is still our text. Anyone else who took it (the target itself
    // included) put something of the user's there.
    bool newer = activity.changeCount - held.changeCount != static_cast<std::int64_t>(activity.takers.size());
    for (const auto window : activity.takers) {
        const auto program = pasteboard->programOf(window);
        if (!readingPrograms.count(program) || (held.targetProgram && program == *held.targetProgram))
            newer = true;
    }
    progress.newerCopy = newer;
    progress.restorableCount = activity.changeCount;
    if (targetReads > progress.targetReads) {
        progress.targetReads = targetReads;
        progress.targetRead = true;
        progress.lastTargetRead = now;
    }
}

QCoro::Task<void> TextInsertionService::restorePasteboardAfterPaste(
    Dependencies ports, std::shared_ptr<HeldClipboard> held, FocusedTargetRef target,
    std::optional<PasteBaseline> baseline, PasteProgress progress, std::optional<ContinuousInstant> seenAt,
    std::stop_token token) {
    const auto start = ports.clock->now();
    for (;;) {
        if (held->handedOver)
            co_return;
        const auto now = ports.clock->now();
        co_await updateProgress(ports.pasteboard, *held, now, progress);
        if (progress.newerCopy || held->handedOver)
            co_return;
        if (!seenAt && co_await fieldShowsChange(ports.accessibility, target->element, baseline))
            seenAt = now;
        // Where the target's reads cannot be seen (its window is unknown, or a clipboard
        // manager now serves our text), the field showing the paste is the only proof.
        const bool readsVisible = held->targetProgram && progress.restorableCount == held->changeCount;
        bool safe = false;
        if (seenAt && (progress.targetRead || !readsVisible))
            safe = now - *seenAt >= kSeenGrace;
        else if (progress.targetRead)
            safe = now - *progress.lastTargetRead >= kReadGrace;
        if (!safe)
            safe = !co_await ports.reader->isTargetStillFocused(target);
        if (held->handedOver)
            co_return;
        if (safe) {
            co_await ports.pasteboard->restore(progress.restorableCount, held->snapshot);
            co_return;
        }
        if (now - start >= kWatchLimit)
            co_return;
        const auto tick = now - start < kQuickWatch ? kTick : kSlowTick;
        if (!co_await sleepOrStop(ports.sleeps, tick, token)) {
            if (held->handedOver)
                co_return;
            // Quitting: our clipboard ends with the program, so the user's copy goes back now.
            co_await updateProgress(ports.pasteboard, *held, ports.clock->now(), progress);
            if (!progress.newerCopy)
                co_await ports.pasteboard->restore(progress.restorableCount, held->snapshot);
            co_return;
        }
    }
}

} // namespace tolvane
