#include "dictation/TakeInterruptions.h"

#include "dictation/TakeHost.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/Log.h"
#include "base/async/Timeout.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/PolishKeeper.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/Take.h"
#include "dictation/TakeNotices.h"
#include "dictation/TakeOnDisk.h"
#include "dictation/TakeOrder.h"
#include "speech/AudioCaptureService.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr std::string_view sleepDiscardNotice =
    "Sleep interrupted a private or excluded target. The unfinished audio was discarded.";
constexpr std::string_view sleepUnverifiedNotice = "Sleep interrupted dictation before target privacy could "
                                                   "be verified. The unfinished audio was discarded.";
constexpr std::string_view sleepSavedNotice =
    "Sleep interrupted dictation. Encrypted recovery audio is saved for retry.";
constexpr std::string_view sleepHeldNotice =
    "Sleep interrupted dictation. The audio remains in memory and encrypted saving will retry after wake.";
constexpr std::string_view quitDiscardNotice =
    "Tolvane discarded this unfinished recording because the target was private or excluded.";
constexpr std::string_view quitUnverifiedNotice =
    "Tolvane discarded this unfinished recording because target privacy could not be verified before quit.";
constexpr std::string_view quitHeldNotice = "Tolvane kept this dictation in memory because encrypted "
                                            "recovery storage is temporarily unavailable. Quit "
                                            "was canceled, and saving will retry automatically.";
constexpr std::string_view waitingToSaveMessage = "Waiting to save recovery audio";
constexpr std::string_view purgeFailedNotice =
    "Encrypted recovery audio could not be purged during sign-out: ";

constexpr auto armingGrace = std::chrono::seconds(1);
// The microphone and the engine let go in milliseconds when they answer at all; a sleep or a
// quit does not wait on one that does not, since the system's own delay is a few seconds.
constexpr auto captureStopLimit = std::chrono::seconds(1);
constexpr auto engineCancelLimit = std::chrono::seconds(1);
constexpr auto captureDiscardLimit = std::chrono::seconds(1);

const Logger& interruptionLog() {
    static const Logger logger("dictation");
    return logger;
}

// Takes held in memory whose journal stopped short (the disk full): how much of their
// recording the next start finds on disk, by seconds and never by a word.
std::string partlyOnDiskSummary(const std::unordered_map<Uuid, PendingRecovery>& pending) {
    std::size_t takes = 0;
    double kept = 0;
    double recorded = 0;
    for (const auto& entry : pending) {
        if (const auto part = TakeOnDisk::partlyOnDisk(entry.first)) {
            ++takes;
            kept += part->keptSeconds;
            recorded += part->recordedSeconds;
        }
    }
    if (takes == 0)
        return {};
    char seconds[96];
    std::snprintf(seconds, sizeof seconds, "%.1f s of %.1f s", kept, recorded);
    return "; " +
           (takes == 1 ? std::string("the journal of 1 take held in memory")
                       : "the journals of " + std::to_string(takes) + " takes held in memory") +
           " stopped short: " + seconds + " of audio wait on disk for the next start";
}

// Made outside the coroutine: GCC 12 frees a capturing lambda built inside a coroutine body
// twice once the operation it is handed to ends.
std::function<QCoro::Task<void>(std::stop_token)> waitForTask(TaskHandle task) {
    return [task](std::stop_token token) { return task.wait(std::move(token)); };
}
std::function<QCoro::Task<void>(std::stop_token)> waitForArming(std::shared_ptr<Take> take) {
    return [take](std::stop_token token) { return take->armingEnded(std::move(token)); };
}

using HeldRecording = std::shared_ptr<std::optional<CapturedAudioSession>>;

QCoro::Task<void> stopInto(std::shared_ptr<AudioCaptureService> capture, HeldRecording into) {
    *into = co_await capture->stopCapture();
}
QCoro::Task<void> cancelEngine(std::shared_ptr<Take> take) {
    co_await take->ends().cancelEngine();
}
QCoro::Task<void> discardCaptured(std::shared_ptr<AudioCaptureService> capture) {
    co_await capture->discardCapture();
}

TaskHandle startStopping(std::shared_ptr<AudioCaptureService> capture, HeldRecording into) {
    return TaskHandle::start([capture, into](std::stop_token) { return stopInto(capture, into); },
                             "capture's stop when interrupted");
}
TaskHandle startCancelling(std::shared_ptr<Take> take) {
    return TaskHandle::start([take](std::stop_token) { return cancelEngine(take); },
                             "engine's cancel when interrupted");
}
TaskHandle startDiscarding(std::shared_ptr<AudioCaptureService> capture) {
    return TaskHandle::start([capture](std::stop_token) { return discardCaptured(capture); },
                             "capture's discard when interrupted");
}

// Waits for `task` at most `limit`: false when it was still running then (it is left to end
// by itself, and nothing here waits for it any more).
QCoro::Task<bool> endsWithin(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds limit,
                             TaskHandle task, std::string what) {
    try {
        co_await withTimeout<void>(*sleeps, limit, waitForTask(task));
    } catch (const TimeoutError&) {
        interruptionLog().error(what + " did not end within " + std::to_string(limit.count()) +
                                " ms; the interruption goes on without it");
        co_return false;
    } catch (const std::exception& error) {
        interruptionLog().error(what + " failed: " + userMessageOf(error));
    }
    co_return true;
}

} // namespace

QCoro::Task<void> TakeInterruptions::secureInterruptedRecording(InterruptionPath path) {
    QPointer<TakeInterruptions> self(this);
    // The live take as the interruption found it, whatever becomes of the controller's meanwhile.
    const std::optional<Uuid> noted = parts_.owner.currentSessionID();
    const std::shared_ptr<Take> session = parts_.owner.activeSession();
    const std::shared_ptr<Take> live = parts_.owner.liveTake();
    // Not armed yet: arming may be about to install its record.
    const std::shared_ptr<Take> arming = live && live->armingUnderWay() ? live : nullptr;
    if (session)
        session->keepForRecovery();
    parts_.owner.cancelSessionTasks();
    if (session && path == InterruptionPath::quit)
        parts_.owner.releaseInsertionReceipt(session->sessionID());
    std::shared_ptr<AudioCaptureService> capture = parts_.audioCapture;
    std::shared_ptr<SleepSource> sleeps = parts_.sleeps;

    const bool quitting = path == InterruptionPath::quit;
    // A quit has the system's few seconds, so it waits for nothing that may not answer; a sleep
    // waits, as the machine does not go before the recording is safe.
    const auto bounded = [quitting](std::chrono::milliseconds limit) {
        return quitting ? limit : std::chrono::milliseconds(std::chrono::hours(24));
    };
    HeldRecording stopped = std::make_shared<std::optional<CapturedAudioSession>>();
    const bool captureLetGo = co_await endsWithin(sleeps, bounded(captureStopLimit),
                                                  startStopping(capture, stopped), "The microphone's stop");
    if (!self)
        co_return;
    std::optional<CapturedAudioSession> recording = std::move(*stopped);
    if (!recording && session)
        recording = session->recordingHeld();
    if (arming) {
        // Arming may be about to install the session; give it a moment to let go of the engine.
        try {
            co_await withTimeout<void>(*sleeps, armingGrace, waitForArming(arming));
        } catch (...) {
            // Whether it finished in time, or how, changes nothing here.
        }
    }
    if (session)
        co_await session->awaitLanding(sleeps);
    if (!self)
        co_return;

    if (quitting)
        terminationAudioSummary_ = captureLetGo
                                       ? "the unfinished take had no audio"
                                       : "the microphone did not let go of the unfinished take in time";
    if (recording && hasRecordedAudio(*recording)) {
        std::optional<bool> saved;
        if (session) {
            saved = session->ends().keepInterruptedRecording(*parts_.owner.takeHost(), *recording);
        } else if (!parts_.owner.capturePrivacy().isApproved(noted)) {
            const bool discard = parts_.owner.capturePrivacy().requiresDiscard(noted);
            parts_.notices.setLastNotice(
                std::string(quitting ? (discard ? quitDiscardNotice : quitUnverifiedNotice)
                                     : (discard ? sleepDiscardNotice : sleepUnverifiedNotice)));
            if (quitting)
                terminationAudioSummary_ = discard
                                               ? "the unfinished take's audio was discarded, its target "
                                                 "being private or excluded"
                                               : "the unfinished take's audio was discarded, its target's "
                                                 "privacy not yet verified";
        } else {
            saved = parts_.recovery.saveRecoveryAudio(*recording, parts_.recovery.selectedSpeechModelID());
        }
        if (saved) {
            if (!quitting) {
                parts_.notices.setLastNotice(std::string(*saved ? sleepSavedNotice : sleepHeldNotice));
            } else if (!*saved) {
                terminationAudioSummary_ = "the unfinished take's audio could not be saved encrypted and is "
                                           "held in memory";
                parts_.notices.setLastNotice(std::string(quitHeldNotice));
                if (parts_.owner.isLive())
                    parts_.owner.showLiveFailure(std::string(waitingToSaveMessage));
            } else {
                terminationAudioSummary_ = "the unfinished take's audio was kept, saved encrypted for "
                                           "recovery into History";
            }
        }
    }
    // The recording's fate is decided, unless the microphone still holds it: then its journal
    // is all there is of it, and the quit leaves it there for the next start.
    if (!captureLetGo)
        terminationAudioSummary_ += ": " + leaveTakesToJournals();
    unsealedAtQuit_.clear();
    // The engine goes only once the recording is safe: the system's sleep or logout delay is
    // short, and the recording is what must make it.
    if (session)
        co_await endsWithin(sleeps, bounded(engineCancelLimit), startCancelling(session),
                            "The engine's cancel");
    co_await endsWithin(sleeps, bounded(captureDiscardLimit), startDiscarding(capture),
                        "The microphone's release");
}

// ---- Sleep ----

QCoro::Task<void> TakeInterruptions::handleSystemSleep() {
    QPointer<TakeInterruptions> self(this);
    parts_.polish.cancelBackgroundWork();
    if (!self)
        co_return;
    parts_.polish.dismissUltraPolishOffer();
    parts_.owner.forgetPressAwaitingStop();
    co_await TakeOrder::secureAll(parts_.finishingTakes.releaseAll(), parts_.owner.takeHost());
    if (!self)
        co_return;
    if (!parts_.owner.isLive() && !parts_.owner.currentSessionID())
        co_return;

    const std::optional<Uuid> noted = parts_.owner.currentSessionID();
    co_await secureInterruptedRecording(InterruptionPath::sleep);
    if (self)
        self->parts_.owner.tearDownLive(noted);
}

// ---- Sign-out ----

QCoro::Task<bool> TakeInterruptions::prepareForSignOut() {
    QPointer<TakeInterruptions> self(this);
    std::shared_ptr<Take> session = parts_.owner.activeSession();
    parts_.polish.cancelBackgroundWork();
    if (!self)
        co_return false;
    parts_.polish.dismissUltraPolishOffer();
    parts_.owner.forgetPressAwaitingStop();
    // Sign-out ends the session outright rather than securing it: its audio goes with the rest.
    parts_.finishingTakes.dropAll();
    parts_.owner.cancelSessionTasks();
    parts_.recovery.clearRecoveryRetry();
    // Rows that wait for their key are history, which sign-out keeps; recordings go.
    parts_.recovery.dropRecordings();
    parts_.recovery.setSessionIDsAwaitingReset({});
    parts_.recovery.startRecoveryRetryLoop();

    std::shared_ptr<PersistedRecoveryCoordinator> coordinator =
        parts_.recovery.persistedRecoveryCoordinator();
    co_await coordinator->stop();
    if (session) {
        co_await session->ends().cancelEngine();
        session->ends().dropRecording();
    }
    std::shared_ptr<AudioCaptureService> capture = parts_.audioCapture;
    co_await capture->discardCapture();
    if (!self)
        co_return false;
    parts_.owner.tearDownLive(std::nullopt);
    if (!self)
        co_return false;

    // The takes' journals hold their recordings too: none may bring them back at a later start.
    std::optional<std::string> failure = TakeOnDisk::discardAll(*parts_.store);
    try {
        parts_.store->history().discardAllRecoveryAudio();
    } catch (const std::exception& error) {
        failure = userMessageOf(error);
    }
    if (failure) {
        parts_.notices.setLastNotice(std::string(purgeFailedNotice) + *failure);
        co_return false;
    }
    parts_.notifyHistoryChanged();
    co_return true;
}

// ---- Quit ----

bool TakeInterruptions::needsTerminationRecovery() const {
    return parts_.owner.isLive() || parts_.owner.currentSessionID().has_value() ||
           !parts_.finishingTakes.empty() || parts_.recovery.hasPendingRecoveryAudio();
}

QCoro::Task<bool> TakeInterruptions::handleTerminationRequest() {
    QPointer<TakeInterruptions> self(this);
    parts_.polish.cancelBackgroundWork();
    if (!self)
        co_return false;
    parts_.polish.dismissUltraPolishOffer();
    parts_.owner.forgetPressAwaitingStop();

    // Said only once known, so a quit out of time never claims more than was done.
    terminationAudioSummary_.clear();
    std::deque<std::shared_ptr<Take>> finishingTakes = parts_.finishingTakes.releaseAll();
    unsealedAtQuit_.assign(finishingTakes.begin(), finishingTakes.end());
    if (std::shared_ptr<Take> live = parts_.owner.liveTake())
        unsealedAtQuit_.push_back(std::move(live));
    const std::size_t finishing =
        co_await TakeOrder::secureAll(std::move(finishingTakes), parts_.owner.takeHost());
    if (!self)
        co_return false;
    std::erase_if(unsealedAtQuit_,
                  [live = parts_.owner.liveTake()](const auto& take) { return take != live; });
    const bool live = parts_.owner.isLive() || parts_.owner.currentSessionID();
    if (!live)
        terminationAudioSummary_ = "no take was unfinished";
    if (live) {
        co_await secureInterruptedRecording(InterruptionPath::quit);
        if (!self)
            co_return false;
    }
    unsealedAtQuit_.clear();
    if (finishing > 0)
        terminationAudioSummary_ =
            (live ? terminationAudioSummary_ + "; " : std::string()) +
            (finishing == 1 ? std::string("the finishing take's audio was")
                            : std::to_string(finishing) + " finishing takes' audio were") +
            " kept for recovery into History";
    // Covers the recording just secured and any older one still held in memory.
    const std::size_t held = parts_.recovery.recoveryAudioQueue().pending.size();
    const bool stored = parts_.recovery.retryPendingRecoveryAudio();
    // What the database cannot take now and is whole in its take's journal waits on disk for
    // the next start: the quit need not wait for the database, nor ask about it.
    const auto& pending = parts_.recovery.recoveryAudioQueue().pending;
    const auto onDisk =
        static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [](const auto& entry) {
            return TakeOnDisk::keptOnDisk(entry.first);
        }));
    const bool safe = stored || onDisk == pending.size();
    if (!stored)
        parts_.recovery.startRecoveryRetryLoop();
    if (!safe) {
        parts_.notices.setLastNotice(std::string(quitHeldNotice));
        terminationAudioSummary_ += "; audio held in memory still cannot be saved encrypted";
        if (const std::size_t rows = parts_.recovery.recoveryAudioQueue().sealedRowCount(); rows > 0)
            terminationAudioSummary_ +=
                "; " + std::to_string(rows) + " dictations wait in memory for the database to take them";
        terminationAudioSummary_ += partlyOnDiskSummary(pending);
    } else if (!stored) {
        terminationAudioSummary_ += "; " + std::to_string(onDisk) +
                                    (onDisk == 1 ? " take the database cannot take now waits"
                                                 : " takes the database cannot take now wait") +
                                    " on disk for the next start";
    } else if (held > 0) {
        terminationAudioSummary_ += "; audio held in memory is now saved encrypted";
    }
    co_return safe;
}

std::string TakeInterruptions::leaveUnsealedAtQuit() {
    std::string summary = leaveTakesToJournals();
    if (const std::string waiting = terminationWaitingSummary(); !waiting.empty())
        summary += (summary.empty() ? "" : "; ") + waiting + " held only in memory, lost";
    return summary;
}

std::string TakeInterruptions::leaveTakesToJournals() {
    std::string summary;
    std::size_t finishing = 0;
    const std::shared_ptr<Take> live = parts_.owner.liveTake();
    for (const auto& take : std::exchange(unsealedAtQuit_, {})) {
        const bool isLive = take == live;
        // A finishing take whose recording went to recovery already is safe.
        if (!isLive && !take->recordingHeld())
            continue;
        summary +=
            (summary.empty() ? "" : "; ") +
            take->ends().leaveToJournal(isLive ? "the unfinished take"
                                        : (++finishing == 1 ? "a finishing take" : "another finishing take"));
    }
    return summary;
}

std::string TakeInterruptions::terminationWaitingSummary() const {
    return parts_.recovery.waitingSummary();
}

QCoro::Task<void> TakeInterruptions::discardUnsavedRecoveryAudio() {
    parts_.recovery.discardUnsaved();
    if (std::shared_ptr<Take> session = parts_.owner.activeSession())
        session->ends().discardRecording(*parts_.store);
    std::shared_ptr<AudioCaptureService> capture = parts_.audioCapture;
    co_await capture->discardCapture();
}

} // namespace tolvane
