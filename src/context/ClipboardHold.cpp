// The user's earlier clipboard while a paste of ours may still land: who reads what, when the
// user's copy comes back, and the watch that decides it.
#include "context/TextInsertionService.h"

#include <algorithm>
#include <map>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "context/ClipboardHoldTiming.h"

namespace tolvane {

namespace {

using clipboard_hold::kTick;
constexpr auto kSlowTick = std::chrono::milliseconds(200);
constexpr auto kIdleTick = std::chrono::seconds(5);
constexpr auto kQuickWatch = std::chrono::seconds(2);
constexpr auto kSlowWatch = std::chrono::seconds(60);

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

std::uint64_t TextInsertionService::inputEpochOf(const InputInterruptionEpochStore& epochs,
                                                 const PendingPaste& paste) {
    // Where readers cannot be told apart, input anywhere ends a read paste: the keys went to the
    // focused window, the one we pasted into, or the user left it for another.
    return paste.route.sharedReads ? epochs.anyInputEpoch() : epochs.epoch(paste.target->processIdentifier);
}

// Programs whose paste can no longer land read what everyone else does from now on.
QCoro::Task<void> TextInsertionService::releaseEnded(std::shared_ptr<PasteboardPort> pasteboard, HeldRef held,
                                                     std::uint64_t generation, std::int64_t restorableCount) {
    const auto pastes = held->pastes;
    for (const auto& paste : pastes) {
        // A newer paste into the same program may hold a text of its own by now: only the
        // hold's current keeper releases anything.
        if (!isTheirs(*held, generation))
            co_return;
        if (paste->released || !paste->targetProgram ||
            held->routes->canStillLand(paste->route, restorableCount == held->changeCount))
            continue;
        paste->released = true;
        // A later paste into the same program holds its text now.
        const bool reused = std::any_of(pastes.begin(), pastes.end(), [&](const PasteRef& other) {
            return other != paste && !other->released && other->targetProgram == paste->targetProgram;
        });
        if (!reused)
            co_await pasteboard->release(*paste->targetProgram);
    }
}

void TextInsertionService::endPastesAfterInput(std::optional<std::int32_t> pid, UserInput input) {
    // The user's own Ctrl+V in a program whose paste was read must read the user's copy: its
    // route ends here, before the read that key leads to reaches the clipboard, and the paste
    // is released for good once the watch has looked at the reads.
    if (!heldClipboard_ || heldClipboard_->settled || !PasteRoutePolicy::endsARoute(input))
        return;
    const auto& pastes = heldClipboard_->pastes;
    const auto isInputs = [pid](const PasteRef& paste) {
        return !paste->released && paste->targetProgram &&
               (paste->route.sharedReads || (pid && paste->target->processIdentifier == *pid));
    };
    for (const auto& paste : pastes)
        if (isInputs(paste))
            heldClipboard_->pasteboard->endRouteOnInput(*paste->targetProgram, input);
    if (std::none_of(pastes.begin(), pastes.end(), isInputs))
        return;
    keepTask(TaskHandle::start([ports = ports_, held = heldClipboard_, pid](std::stop_token) {
        return endAfterInput(ports, held, pid);
    }));
}

QCoro::Task<void> TextInsertionService::endAfterInput(Dependencies ports, HeldRef held,
                                                      std::optional<std::int32_t> pid) {
    const auto generation = held->generation;
    // A read the watch has not looked at yet happened before this input all the same.
    const auto now = ports.clock->now();
    const auto state = co_await observe(ports, held, generation, now);
    if (state.newerCopy)
        co_return;
    // The entries are shared with whoever holds them now, so the input counts there too;
    // releasing is left to that keeper when the hold changed hands meanwhile.
    for (const auto& paste : held->pastes)
        if (paste->route.served && (paste->route.sharedReads || paste->target->processIdentifier == pid))
            paste->route.userActedAfterRead = true;
    if (state.stale || !isTheirs(*held, generation))
        co_return;
    co_await releaseEnded(held->pasteboard, held, generation, state.restorableCount);
}

void TextInsertionService::noteLatePaste(const PendingPaste& paste) {
    if (!unreadOpaqueInsertion_ || unreadOpaqueInsertion_->text != paste.text ||
        unreadOpaqueInsertion_->processIdentifier != paste.target->processIdentifier ||
        !(unreadOpaqueInsertion_->window == paste.target->element))
        return;
    rememberOpaqueInsertion(*std::exchange(unreadOpaqueInsertion_, std::nullopt));
}

QCoro::Task<TextInsertionService::HeldRef>
TextInsertionService::takeOverHeldClipboard(std::shared_ptr<PasteboardPort> road) {
    auto held = std::exchange(heldClipboard_, nullptr);
    auto pending = std::exchange(pendingPasteboardRestoration_, std::nullopt);
    if (!held || held->settled)
        co_return HeldRef();
    held->handedOver = true;
    const auto generation = ++held->generation;
    if (pending && !pending->isFinished()) {
        pending->cancel();
        try {
            co_await pending->wait();
        } catch (const std::exception&) {
        }
    }
    const auto now = ports_.clock->now();
    const auto state = co_await observe(ports_, held, generation, now);
    if (state.stale || state.newerCopy) {
        held->settled = true;
        co_return HeldRef();
    }
    // The user's copy from before the earlier dictation is what this paste gives back, and only
    // once the earlier targets, too, can no longer paste; until then each keeps reading its own
    // text. Their answers are settled; this paste's answer is the one shown.
    co_await releaseEnded(held->pasteboard, held, generation, state.restorableCount);
    if (!isTheirs(*held, generation))
        co_return HeldRef();
    held->settled = true;
    auto next = std::make_shared<HeldClipboard>();
    next->pasteboard = held->pasteboard;
    next->snapshot = held->snapshot;
    next->secret = held->secret;
    next->epochs = inputEpochs_;
    next->routes = held->routes;
    next->changeCount = state.restorableCount;
    for (const auto& paste : held->pastes) {
        const bool readsVisible = paste->targetProgram && state.restorableCount == held->changeCount;
        if (paste->released || !held->routes->canStillLand(paste->route, readsVisible))
            continue;
        // A text left for the user's own paste that no program of ours is due: a new dictation
        // ends it, and History holds it.
        if (paste->answeredOnClipboard && !paste->targetProgram)
            continue;
        paste->readsSeen = 0;
        paste->answeredOnClipboard = false;
        next->pastes.push_back(paste);
    }
    if (road && road != next->pasteboard) {
        // A take into the other kind of window: its clipboard is another one, and the user's
        // copy goes back on this one now, whatever of ours was still pending there.
        co_await giveBackCopy(next, next->changeCount);
        co_return HeldRef();
    }
    co_return next;
}

QCoro::Task<void> TextInsertionService::endLeftText() {
    auto held = co_await takeOverHeldClipboard();
    if (!held)
        co_return;
    if (held->pastes.empty()) {
        co_await giveBackCopy(held, held->changeCount);
        co_return;
    }
    // Programs still due a paste keep reading theirs; everyone else reads the user's copy again.
    const bool shared = std::any_of(held->pastes.begin(), held->pastes.end(),
                                    [](const PasteRef& paste) { return !paste->targetProgram; });
    const auto last = held->pastes.back();
    if (!shared) {
        if (const auto written =
                co_await held->pasteboard->writeTextFor(last->text, *last->targetProgram, held->snapshot)) {
            held->changeCount = *written;
            for (const auto& paste : held->pastes)
                paste->readsSeen = 0;
        }
    }
    keepWatching(held);
}

void TextInsertionService::keepWatching(HeldRef held) {
    heldClipboard_ = held;
    auto watch = TaskHandle::start([ports = ports_, service = weak_from_this(), held](std::stop_token token) {
        return watchHeldClipboard(ports, service, held, token);
    });
    if (!watch.isFinished())
        pendingPasteboardRestoration_ = watch;
}

QCoro::Task<bool> TextInsertionService::fieldShowsText(std::shared_ptr<AccessibilityPort> accessibility,
                                                       PasteRef paste) {
    // The field holds our text once more than before: a letter the user typed or a click that
    // moved the caret does not pass for the paste.
    if (!paste->baseline || !paste->baseline->value || paste->text.empty())
        co_return false;
    const auto text = text::nfc(paste->text);
    const auto before = occurrences(text::nfc(*paste->baseline->value), text);
    const auto element = paste->target->element;
    const auto value = co_await accessibility->stringAttribute(element, StringAttribute::value);
    co_return value && occurrences(text::nfc(*value), text) > before;
}

QCoro::Task<TextInsertionService::ClipboardState>
TextInsertionService::observe(Dependencies ports, HeldRef held, std::uint64_t generation,
                              ContinuousInstant now, PasteRef fieldOf) {
    ClipboardState state;
    const auto pastes = held->pastes;
    // The fields first: facts about each paste, true whoever keeps the hold after the wait.
    for (const auto& paste : pastes) {
        if (paste->route.windowGone)
            continue;
        if (!paste->route.shownAt && (!fieldOf || paste == fieldOf) &&
            co_await fieldShowsText(ports.accessibility, paste))
            paste->route.shownAt = now;
        paste->route.windowGone = ports.reader->isTargetWindowGone(*paste->target);
        if (!isTheirs(*held, generation)) {
            state.stale = true;
            co_return state;
        }
    }
    // Then the clipboard, read after the fields however long they took, so that no read made
    // meanwhile is judged by an older look; nothing suspends between it and the entries.
    const auto activity = co_await held->pasteboard->activity();
    if (!isTheirs(*held, generation)) {
        state.stale = true;
        co_return state;
    }
    std::map<std::uint64_t, std::size_t> readsByProgram;
    for (const auto program : activity.readers)
        ++readsByProgram[program];
    const auto isTargetProgram = [&pastes](std::uint64_t program) {
        return std::any_of(pastes.begin(), pastes.end(),
                           [program](const PasteRef& paste) { return paste->targetProgram == program; });
    };
    // A program that read our text and then took the clipboard is a clipboard manager keeping
    // it alive, as long as what it offers is a text of ours. Anyone else who took it (a target
    // included) put something of the user's there; so did a program that read ours and offers
    // something else: on Wayland one client, the compositor, reads every clipboard of ours and
    // takes it over for each copy the user makes in a Wayland program.
    state.newerCopy = activity.changeCount - held->changeCount != static_cast<std::int64_t>(activity.takers.size());
    for (const auto program : activity.takers) {
        if (!readsByProgram.count(program) || isTargetProgram(program))
            state.newerCopy = true;
    }
    if (!activity.takers.empty() && !state.newerCopy) {
        const auto& offered = activity.ownerText;
        state.newerCopy = !offered || std::none_of(pastes.begin(), pastes.end(), [&offered](const PasteRef& paste) {
            return paste->text == *offered;
        });
    }
    state.restorableCount = activity.changeCount;
    state.takers = activity.takers;
    state.reads = activity.readers.size();
    state.ownerOffersOurs = !activity.takers.empty() && activity.ownerText &&
                            std::any_of(pastes.begin(), pastes.end(), [&activity](const PasteRef& paste) {
                                return paste->text == *activity.ownerText;
                            });
    for (const auto& paste : pastes) {
        if (paste->route.windowGone)
            continue;
        if (paste->targetProgram) {
            const auto reads = readsByProgram[*paste->targetProgram];
            if (reads > paste->readsSeen) {
                paste->readsSeen = reads;
                if (!paste->route.served && held->epochs)
                    paste->epochAtRead = inputEpochOf(*held->epochs, *paste);
                if (!paste->route.served)
                    paste->route.firstRead = now;
                paste->route.served = true;
                paste->route.lastRead = now;
            }
        }
        if (paste->route.served && held->epochs && inputEpochOf(*held->epochs, *paste) != paste->epochAtRead)
            paste->route.userActedAfterRead = true;
        // Where the window manager can say, how long the target's window has been left.
        const auto active = ports.reader->isTargetWindowActive(*paste->target);
        if (active == false && !paste->route.focusLeftAt)
            paste->route.focusLeftAt = now;
        else if (active == true)
            paste->route.focusLeftAt.reset();
    }
    co_return state;
}

QCoro::Task<void> TextInsertionService::watchHeldClipboard(Dependencies ports,
                                                           std::weak_ptr<TextInsertionService> service,
                                                           HeldRef held, std::stop_token token) {
    const auto start = ports.clock->now();
    const auto generation = held->generation;
    for (;;) {
        if (!isTheirs(*held, generation))
            co_return;
        const auto now = ports.clock->now();
        const auto state = co_await observe(ports, held, generation, now);
        if (state.stale)
            co_return;
        if (state.newerCopy) {
            held->settled = true;
            co_return;
        }
        // The user was told to paste a text that has landed after all: say so, once.
        PasteRef landedLate;
        for (const auto& paste : held->pastes) {
            if (!paste->answeredOnClipboard || !(paste->route.served || paste->route.shownAt))
                continue;
            paste->answeredOnClipboard = false;
            landedLate = paste;
            const auto self = service.lock();
            if (self)
                self->noteLatePaste(*paste);
            if (self && self->onLatePaste_ && paste->sessionID)
                self->onLatePaste_(*paste->sessionID, paste->route.shownAt
                                                          ? InsertionOutcome::pasteboardPaste
                                                          : InsertionOutcome::pasteboardPasteUnverified);
        }
        const auto elapsed = now - start;
        const bool pending =
            std::any_of(held->pastes.begin(), held->pastes.end(), [&](const PasteRef& paste) {
                return held->routes->canStillLand(
                    paste->route, paste->targetProgram && state.restorableCount == held->changeCount);
            });
        if (held->routes->holdOver(start)) {
            held->settled = true;
            co_await giveBackCopy(held, state.restorableCount);
            co_return;
        }
        const bool sharedPending = std::any_of(held->pastes.begin(), held->pastes.end(), [](const PasteRef& paste) {
            return !paste->targetProgram || paste->answeredOnClipboard;
        });
        if (pending && landedLate && landedLate->targetProgram && !sharedPending) {
            // Nobody needs the text on everyone's clipboard any more: the others read the
            // user's copy again while the target keeps reading its own paste.
            const auto written = co_await held->pasteboard->writeTextFor(
                landedLate->text, *landedLate->targetProgram, held->snapshot);
            if (!isTheirs(*held, generation))
                co_return;
            if (written) {
                held->changeCount = *written;
                for (const auto& paste : held->pastes)
                    paste->readsSeen = 0;
            }
        }
        if (pending) {
            co_await releaseEnded(held->pasteboard, held, generation, state.restorableCount);
            if (!isTheirs(*held, generation))
                co_return;
        } else if (!held->pastes.back()->answeredOnClipboard) {
            held->settled = true;
            co_await giveBackCopy(held, state.restorableCount);
            co_return;
        }
        // A text the user was told waits on the clipboard stays there until they copy something
        // else, the next dictation, the end of the hold or the quit.
        const auto tick = elapsed < kQuickWatch ? kTick : elapsed < kSlowWatch ? kSlowTick : kIdleTick;
        if (!co_await sleepOrStop(ports.sleeps, std::chrono::duration_cast<std::chrono::milliseconds>(tick), token))
            co_return; // handed over, or quitting: shutdown gives the earlier copy back
    }
}

} // namespace tolvane
