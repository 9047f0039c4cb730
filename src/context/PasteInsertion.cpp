#include "context/TextInsertionService.h"

#include <algorithm>
#include <map>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "context/TextArithmetic.h"

namespace tolvane {

namespace {

constexpr auto kTick = std::chrono::milliseconds(40);
constexpr auto kSlowTick = std::chrono::milliseconds(200);
constexpr auto kIdleTick = std::chrono::seconds(5);
constexpr auto kQuickWatch = std::chrono::seconds(2);
constexpr auto kSlowWatch = std::chrono::seconds(60);
// A dictation nobody has taken for this long is in History anyway: the user's own copy goes
// back to everyone, and the watch ends.
constexpr auto kHoldLimit = std::chrono::minutes(10);
// Once the field shows the paste, the paste is over; a moment for the application.
constexpr auto kSeenGrace = std::chrono::milliseconds(80);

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

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace

QCoro::Task<InsertionResult> TextInsertionService::pasteRoad(std::string text, FocusedTargetRef target,
                                                             bool afterFailedWrite, std::optional<Uuid> sessionID) {
    const auto outcome = co_await pasteIntoTarget(text, target, sessionID);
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
        // for clipboard managers as a secret) until the user copies something else, and a late
        // read is reported through the late-paste handler.
        co_return InsertionResult{InsertionOutcome::copiedForManualInsertion, {}};
    case PasteOutcome::focusLost:
        co_return InsertionResult{InsertionOutcome::focusChanged, {}};
    case PasteOutcome::notAnX11Window:
        // Our Ctrl+V cannot reach a Wayland window, but the compositor hands the X11 clipboard
        // on to it: the text waits there for the user's own paste.
        if (co_await leaveForEveryone(text, target))
            co_return InsertionResult{InsertionOutcome::copiedForManualInsertion, {}};
        break;
    case PasteOutcome::copiedOver:
    case PasteOutcome::keystrokeFailed:
    case PasteOutcome::snapshotFailed:
    case PasteOutcome::clipboardUnwritable:
        break;
    }
    // Nothing reached the field as far as can be told, and History holds the text.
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

// The one rule for what a program we pasted into reads. Until its paste can no longer land,
// the program is served that paste's text, whatever window it asks through and however late;
// every other program is served the user's earlier copy all along. A paste can no longer land
// once its window is gone; once its field showed our text (its program having read it, where
// reads can be seen), and a moment passed; or once its program read it and the user then acted
// in that program (their own Ctrl+V there reads their own copy). Losing the focus proves
// nothing: a busy program handles the shortcut queued for it whenever it wakes. Where reads
// cannot be seen (its window is not in the window list, or a clipboard manager now serves our
// text), only the field showing our text tells.
bool TextInsertionService::canStillLand(const PendingPaste& paste, bool readsVisible, ContinuousInstant now) {
    if (paste.windowGone)
        return false;
    if (paste.shownAt && (paste.served || !readsVisible))
        return now - *paste.shownAt < kSeenGrace;
    if (paste.served && readsVisible)
        return !paste.userActedAfterRead;
    return true;
}

// Programs whose paste can no longer land read what everyone else does from now on.
QCoro::Task<void> TextInsertionService::releaseEnded(std::shared_ptr<PasteboardPort> pasteboard, HeldClipboard& held,
                                                     std::int64_t restorableCount, ContinuousInstant now) {
    for (auto& paste : held.pastes) {
        if (paste.released || !paste.targetProgram ||
            canStillLand(paste, restorableCount == held.changeCount, now))
            continue;
        paste.released = true;
        // A later paste into the same program holds its text now.
        const bool reused = std::any_of(held.pastes.begin(), held.pastes.end(), [&](const PendingPaste& other) {
            return &other != &paste && !other.released && other.targetProgram == paste.targetProgram;
        });
        if (!reused)
            co_await pasteboard->release(*paste.targetProgram);
    }
}

void TextInsertionService::endPastesAfterInput(std::int32_t pid) {
    // The user's own Ctrl+V in a program whose paste was read must read the user's copy: the
    // program is released now rather than at the watch's next look.
    if (!heldClipboard_ || heldClipboard_->settled)
        return;
    auto& pastes = heldClipboard_->pastes;
    if (std::none_of(pastes.begin(), pastes.end(), [pid](const PendingPaste& paste) {
            return !paste.released && paste.target->processIdentifier == pid;
        }))
        return;
    keepTask(TaskHandle::start([ports = ports_, held = heldClipboard_, pid](std::stop_token) {
        return endAfterInput(ports, held, pid);
    }));
}

QCoro::Task<void> TextInsertionService::endAfterInput(Dependencies ports, std::shared_ptr<HeldClipboard> held,
                                                      std::int32_t pid) {
    // A read the watch has not looked at yet happened before this input all the same.
    const auto now = ports.clock->now();
    const auto state = co_await observe(ports, *held, now);
    if (held->settled || state.newerCopy)
        co_return;
    for (auto& paste : held->pastes)
        if (paste.served && paste.target->processIdentifier == pid)
            paste.userActedAfterRead = true;
    co_await releaseEnded(ports.pasteboard, *held, state.restorableCount, now);
}

QCoro::Task<std::shared_ptr<TextInsertionService::HeldClipboard>> TextInsertionService::takeOverHeldClipboard() {
    auto held = std::exchange(heldClipboard_, nullptr);
    auto pending = std::exchange(pendingPasteboardRestoration_, std::nullopt);
    if (!held || held->settled)
        co_return std::shared_ptr<HeldClipboard>();
    held->handedOver = true;
    if (pending && !pending->isFinished()) {
        pending->cancel();
        try {
            co_await pending->wait();
        } catch (const std::exception&) {
        }
    }
    const auto now = ports_.clock->now();
    const auto state = co_await observe(ports_, *held, now);
    if (state.newerCopy)
        co_return std::shared_ptr<HeldClipboard>();
    // The user's copy from before the earlier dictation is what this paste gives back, and only
    // once the earlier targets, too, can no longer paste; until then each keeps reading its own
    // text. Their answers are settled; this paste's answer is the one shown.
    co_await releaseEnded(ports_.pasteboard, *held, state.restorableCount, now);
    auto next = std::make_shared<HeldClipboard>();
    next->snapshot = std::move(held->snapshot);
    next->epochs = inputEpochs_;
    for (auto& paste : held->pastes) {
        if (paste.released || !canStillLand(paste, paste.targetProgram && state.restorableCount == held->changeCount, now))
            continue;
        paste.readsSeen = 0;
        paste.answeredOnClipboard = false;
        next->pastes.push_back(std::move(paste));
    }
    co_return next;
}

void TextInsertionService::keepWatching(std::shared_ptr<HeldClipboard> held) {
    heldClipboard_ = held;
    auto watch = TaskHandle::start([ports = ports_, service = weak_from_this(), held](std::stop_token token) {
        return watchHeldClipboard(ports, service, held, token);
    });
    if (!watch.isFinished())
        pendingPasteboardRestoration_ = watch;
}

// Short of a keystroke, the earlier copy comes back at once, unless an earlier target may
// still paste: then it waits for that target as before.
QCoro::Task<void> TextInsertionService::giveBackUnsent(std::shared_ptr<HeldClipboard> held,
                                                       std::optional<std::int64_t> written,
                                                       std::optional<std::uint64_t> program) {
    if (held->pastes.empty()) {
        if (written)
            co_await ports_.pasteboard->restore(*written, held->snapshot);
        co_return;
    }
    if (written) {
        held->changeCount = *written;
        for (auto& paste : held->pastes)
            paste.readsSeen = 0;
    }
    const bool programPending = std::any_of(held->pastes.begin(), held->pastes.end(), [&](const PendingPaste& p) {
        return p.targetProgram == program;
    });
    if (written && program && !programPending)
        co_await ports_.pasteboard->release(*program);
    keepWatching(held);
}

// Where our Ctrl+V cannot reach the target, the text is left for the user's own paste and
// served to every reader, the user's earlier copy kept until the field shows the text, the
// user copies something else, the hold ends or the program quits.
QCoro::Task<bool> TextInsertionService::leaveForEveryone(std::string text, FocusedTargetRef target) {
    auto held = co_await takeOverHeldClipboard();
    const auto baseline = co_await readPasteBaseline(target->element);
    if (!held) {
        auto earlier = co_await ports_.pasteboard->capture(shutdown_.get_token());
        if (!earlier)
            co_return false; // it could not be given back: the text stays in History only
        held = std::make_shared<HeldClipboard>();
        held->snapshot = std::move(*earlier);
        held->epochs = inputEpochs_;
    }
    const auto changeCount = co_await ports_.pasteboard->writeText(text);
    if (!changeCount) {
        co_await giveBackUnsent(held, std::nullopt, std::nullopt);
        co_return false;
    }
    held->changeCount = *changeCount;
    for (auto& paste : held->pastes)
        paste.readsSeen = 0;
    PendingPaste left;
    left.target = target;
    left.baseline = baseline;
    left.text = std::move(text);
    left.answeredOnClipboard = true;
    held->pastes.push_back(std::move(left));
    keepWatching(held);
    co_return true;
}

QCoro::Task<TextInsertionService::PasteOutcome>
TextInsertionService::pasteIntoTarget(std::string text, FocusedTargetRef target, std::optional<Uuid> sessionID) {
    if (ports_.pasteOnlyIntoX11Windows && !target->windowIdentifier)
        co_return PasteOutcome::notAnX11Window;
    if (!co_await ports_.reader->isTargetStillFocused(target))
        co_return PasteOutcome::focusLost;
    // Pastes keep strict order: the next snapshot must see the user's clipboard, never the
    // previous dictation's text.
    auto held = co_await takeOverHeldClipboard();
    const auto baseline = co_await readPasteBaseline(target->element);
    if (!held) {
        auto earlier = co_await ports_.pasteboard->capture(shutdown_.get_token());
        if (!earlier)
            co_return PasteOutcome::snapshotFailed;
        held = std::make_shared<HeldClipboard>();
        held->snapshot = std::move(*earlier);
        held->epochs = inputEpochs_;
    }
    // Only the target's program reads the dictation; everyone else keeps reading the user's copy.
    std::optional<std::uint64_t> program;
    if (target->windowIdentifier)
        program = ports_.pasteboard->programOf(*target->windowIdentifier);
    // A pending paste whose readers cannot be told apart keeps its text for everyone else.
    const bool sharedPending = std::any_of(held->pastes.begin(), held->pastes.end(),
                                           [](const PendingPaste& paste) { return !paste.targetProgram; });
    // Plain statements: temporaries inside a conditional around co_await are destroyed twice
    // by GCC 12 (a known coroutine miscompilation).
    std::optional<std::int64_t> changeCount;
    if (program) {
        std::optional<PasteboardSnapshot> others;
        if (!sharedPending)
            others = held->snapshot;
        changeCount = co_await ports_.pasteboard->writeTextFor(text, *program, std::move(others));
    } else {
        changeCount = co_await ports_.pasteboard->writeText(text);
    }
    if (!changeCount) {
        co_await giveBackUnsent(held, std::nullopt, std::nullopt);
        co_return PasteOutcome::clipboardUnwritable;
    }
    held->changeCount = *changeCount;
    if (!co_await ports_.reader->isTargetStillFocused(target)) {
        co_await giveBackUnsent(held, changeCount, program);
        co_return PasteOutcome::focusLost;
    }
    if (!co_await ports_.keystrokes->postPaste(target->pasteShortcut.value_or(PasteShortcut::controlV),
                                               shutdown_.get_token())) {
        co_await giveBackUnsent(held, changeCount, program);
        co_return PasteOutcome::keystrokeFailed;
    }
    PendingPaste sent;
    sent.target = target;
    sent.targetProgram = program;
    sent.baseline = baseline;
    sent.text = text;
    sent.sessionID = sessionID;
    held->pastes.push_back(std::move(sent));
    const bool opaque = target->kind == FocusedTargetKind::opaqueEditorWindow;
    // A window's own text (Chromium's frame answers with an empty one) is no field to watch:
    // its program's read is the proof.
    const bool readable = !opaque && baseline && baseline->value;
    const auto deadline = ports_.clock->now() + std::chrono::milliseconds(baseline || opaque ? 1000 : 700);
    ClipboardState state{false, *changeCount};
    bool seen = false;
    while (ports_.clock->now() < deadline && co_await pause(kTick)) {
        state = co_await observe(ports_, *held, ports_.clock->now());
        const auto& paste = held->pastes.back();
        seen = paste.shownAt.has_value();
        if (state.newerCopy || seen || (!readable && paste.served))
            break;
    }
    auto& paste = held->pastes.back();
    auto outcome = seen ? PasteOutcome::pasted
                   : paste.served ? PasteOutcome::pastedUnverified
                   : state.newerCopy ? PasteOutcome::copiedOver
                                     : PasteOutcome::leftOnClipboard;
    paste.answeredOnClipboard = outcome == PasteOutcome::leftOnClipboard;
    if (outcome == PasteOutcome::leftOnClipboard) {
        // The user is told to paste it: from now on every program is served the dictation
        // (the target included, however late it reads), until the user copies something else.
        if (const auto shared = co_await ports_.pasteboard->writeText(text)) {
            held->changeCount = *shared;
            for (auto& each : held->pastes)
                each.readsSeen = 0;
            state.restorableCount = *shared;
        }
    }
    if (state.newerCopy) {
        // Whoever copied since owns the clipboard; nothing of ours is left there to read.
        held->settled = true;
    } else if (shutdown_.stop_requested()) {
        co_await ports_.pasteboard->restore(state.restorableCount, held->snapshot);
        held->settled = true;
    } else {
        keepWatching(held);
    }
    co_return outcome;
}

QCoro::Task<bool> TextInsertionService::fieldShowsText(std::shared_ptr<AccessibilityPort> accessibility,
                                                       const PendingPaste& paste) {
    // The field holds our text once more than before: a letter the user typed or a click that
    // moved the caret does not pass for the paste.
    if (!paste.baseline || !paste.baseline->value || paste.text.empty())
        co_return false;
    const auto text = text::nfc(paste.text);
    const auto before = occurrences(text::nfc(*paste.baseline->value), text);
    const auto value = co_await accessibility->stringAttribute(paste.target->element, StringAttribute::value);
    co_return value && occurrences(text::nfc(*value), text) > before;
}

QCoro::Task<TextInsertionService::ClipboardState>
TextInsertionService::observe(Dependencies ports, HeldClipboard& held, ContinuousInstant now) {
    const auto activity = co_await ports.pasteboard->activity();
    std::map<std::uint64_t, std::size_t> readsByProgram;
    for (const auto window : activity.readers)
        ++readsByProgram[ports.pasteboard->programOf(window)];
    const auto isTargetProgram = [&held](std::uint64_t program) {
        return std::any_of(held.pastes.begin(), held.pastes.end(),
                           [program](const PendingPaste& paste) { return paste.targetProgram == program; });
    };
    // A program that read our text and then took the clipboard is a clipboard manager keeping
    // it alive: what it holds is still our text. Anyone else who took it (a target included)
    // put something of the user's there.
    ClipboardState state;
    state.newerCopy = activity.changeCount - held.changeCount != static_cast<std::int64_t>(activity.takers.size());
    for (const auto window : activity.takers) {
        const auto program = ports.pasteboard->programOf(window);
        if (!readsByProgram.count(program) || isTargetProgram(program))
            state.newerCopy = true;
    }
    state.restorableCount = activity.changeCount;
    for (auto& paste : held.pastes) {
        if (paste.windowGone)
            continue;
        if (paste.targetProgram) {
            const auto reads = readsByProgram[*paste.targetProgram];
            if (reads > paste.readsSeen) {
                paste.readsSeen = reads;
                if (!paste.served && held.epochs)
                    paste.epochAtRead = held.epochs->epoch(paste.target->processIdentifier);
                paste.served = true;
                paste.lastRead = now;
            }
        }
        if (paste.served && held.epochs &&
            held.epochs->epoch(paste.target->processIdentifier) != paste.epochAtRead)
            paste.userActedAfterRead = true;
        if (!paste.shownAt && co_await fieldShowsText(ports.accessibility, paste))
            paste.shownAt = now;
        paste.windowGone = ports.reader->isTargetWindowGone(*paste.target);
    }
    co_return state;
}

QCoro::Task<void> TextInsertionService::watchHeldClipboard(Dependencies ports,
                                                           std::weak_ptr<TextInsertionService> service,
                                                           std::shared_ptr<HeldClipboard> held,
                                                           std::stop_token token) {
    const auto start = ports.clock->now();
    for (;;) {
        if (held->handedOver)
            co_return;
        const auto now = ports.clock->now();
        const auto state = co_await observe(ports, *held, now);
        if (held->handedOver)
            co_return;
        if (state.newerCopy) {
            held->settled = true;
            co_return;
        }
        // The user was told to paste a text that has landed after all: say so, once.
        const PendingPaste* landedLate = nullptr;
        for (auto& paste : held->pastes) {
            if (!paste.answeredOnClipboard || !(paste.served || paste.shownAt))
                continue;
            paste.answeredOnClipboard = false;
            landedLate = &paste;
            const auto self = service.lock();
            if (self && self->onLatePaste_ && paste.sessionID)
                self->onLatePaste_(*paste.sessionID, paste.shownAt ? InsertionOutcome::pasteboardPaste
                                                                   : InsertionOutcome::pasteboardPasteUnverified);
        }
        const auto elapsed = now - start;
        const bool pending = std::any_of(held->pastes.begin(), held->pastes.end(), [&](const PendingPaste& paste) {
            return canStillLand(paste, paste.targetProgram && state.restorableCount == held->changeCount, now);
        });
        if (elapsed >= kHoldLimit) {
            co_await ports.pasteboard->restore(state.restorableCount, held->snapshot);
            held->settled = true;
            co_return;
        }
        const bool sharedPending = std::any_of(held->pastes.begin(), held->pastes.end(), [](const PendingPaste& paste) {
            return !paste.targetProgram || paste.answeredOnClipboard;
        });
        if (pending && landedLate && landedLate->targetProgram && !sharedPending) {
            // Nobody needs the text on everyone's clipboard any more: the others read the
            // user's copy again while the target keeps reading its own paste.
            const auto text = landedLate->text;
            const auto program = *landedLate->targetProgram;
            if (const auto written = co_await ports.pasteboard->writeTextFor(text, program, held->snapshot)) {
                held->changeCount = *written;
                for (auto& paste : held->pastes)
                    paste.readsSeen = 0;
            }
            if (held->handedOver)
                co_return;
        }
        if (pending) {
            co_await releaseEnded(ports.pasteboard, *held, state.restorableCount, now);
            if (held->handedOver)
                co_return;
        } else if (!held->pastes.back().answeredOnClipboard) {
            co_await ports.pasteboard->restore(state.restorableCount, held->snapshot);
            held->settled = true;
            co_return;
        }
        // A text the user was told waits on the clipboard stays there until they copy something
        // else, the next paste, the end of the hold or the quit.
        const auto tick = elapsed < kQuickWatch ? kTick : elapsed < kSlowWatch ? kSlowTick : kIdleTick;
        if (!co_await sleepOrStop(ports.sleeps, std::chrono::duration_cast<std::chrono::milliseconds>(tick), token))
            co_return; // handed over, or quitting: shutdown gives the earlier copy back
    }
}

} // namespace tolvane
