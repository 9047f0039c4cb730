// Sleep, sign-out and quit while a dictation is live or audio is held only in memory.
#include "dictation/DictationController.h"

#include <algorithm>
#include <functional>

#include "base/Log.h"
#include "base/async/Timeout.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/TakeOnDisk.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

// Sleep and quit each have a discard and an unverified notice: the first when the privacy check
// demands a discard, the second when it has neither approved nor rejected the target. Quit has no
// notice for saved audio; that case goes only into the termination summary.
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
// Ends in a colon and a space because the store's error message is appended to it.
constexpr std::string_view purgeFailedNotice =
    "Encrypted recovery audio could not be purged during sign-out: ";

// The longest an interruption waits for arming to let go of the engine; after that it goes on
// regardless.
constexpr auto armingGrace = std::chrono::seconds(1);

// Made outside the coroutine: GCC 12 frees a capturing lambda built inside a coroutine body
// twice once the operation it is handed to ends.
std::function<QCoro::Task<void>(std::stop_token)> waitForTask(TaskHandle task) {
    // The handle is captured by value, so the returned function can be called after this one has
    // returned.
    return [task](std::stop_token token) { return task.wait(std::move(token)); };
}

} // namespace

// The flag goes up before the tasks are cancelled: recordInsertedDictation reads it after writing
// its row and stops there. The session may be null when arming has not built it yet; the tasks are
// cancelled all the same.
void DictationController::stopInterruptedSession(const std::shared_ptr<ActiveSession>& session) {
    if (session)
        session->isTerminating = true;
    cancelSessionTasks();
    if (session)
        abortSpeculativeCleanup(SpeculationOutcome::aborted, *session);
}

// Shared by sleep and quit, after stopInterruptedSession. It stops the capture, decides whether
// the audio may be kept, saves it, and only then shuts the engine down. `noted` names the take for
// the privacy check when there is no session record.
QCoro::Task<void> DictationController::secureInterruptedRecording(std::optional<Uuid> noted,
                                                                  std::shared_ptr<ActiveSession> session,
                                                                  std::optional<TaskHandle> armingTask,
                                                                  InterruptionPath path) {
    QPointer<DictationController> self(this);
    // Held locally because the controller may be gone after any wait below, while these are still
    // needed.
    std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
    std::shared_ptr<SleepSource> sleeps = services_.sleeps;

    std::optional<CapturedAudioSession> recording = co_await capture->stopCapture();
    // When the capture has nothing left to hand over, the recording the session already holds is
    // used.
    if (!recording && session)
        recording = session->audio;
    // `session` stays null even if arming finishes within the grace, so the audio is then judged
    // by the privacy check below.
    if (!session && armingTask) {
        // Arming may be about to install the session; give it a moment to let go of the engine.
        try {
            co_await withTimeout<void>(*sleeps, armingGrace, waitForTask(*armingTask));
        } catch (...) {
            // Whether it finished in time, or how, changes nothing here.
        }
    }
    if (session)
        co_await ActiveSession::awaitLanding(session, sleeps);
    if (!self)
        co_return;

    // The summary set here is only the starting value for a quit; each branch below that handles
    // recorded audio replaces it. Sleep leaves the summary untouched.
    const bool quitting = path == InterruptionPath::quit;
    if (quitting)
        terminationAudioSummary_ = "the unfinished take had no audio";
    if (recording && hasRecordedAudio(*recording)) {
        // Doubles as the decision to keep the audio: it stays empty when the audio must be
        // dropped, and then nothing below saves it.
        std::optional<std::string> modelID;
        if (session) {
            // A session object means the privacy checks passed: its audio is always kept.
            session->audio = recording;
            modelID = session->actualSpeechModelID;
        } else if (!capturePrivacy().isApproved(noted)) {
            // Reached without a session and without approval. Both answers drop the audio; this
            // one only chooses whether the user reads that the target was private or excluded, or
            // that its privacy was not known in time.
            const bool discard = capturePrivacy().requiresDiscard(noted);
            setLastNotice(std::string(quitting ? (discard ? quitDiscardNotice : quitUnverifiedNotice)
                                               : (discard ? sleepDiscardNotice : sleepUnverifiedNotice)));
            if (quitting)
                terminationAudioSummary_ = discard
                                               ? "the unfinished take's audio was discarded, its target "
                                                 "being private or excluded"
                                               : "the unfinished take's audio was discarded, its target's "
                                                 "privacy not yet verified";
        } else {
            // Approved, but arming never recorded which engine the take would use, so the selected
            // one is stored for the retry.
            modelID = selectedSpeechModelID();
        }
        if (modelID) {
            // A failed save is not a loss: the audio stays in memory for another try, and the row
            // is marked textSaved instead of audioEncryptedForRetry.
            const bool saved = saveRecoveryAudio(*recording, *modelID);
            if (session)
                session->writeInterruptionRow(*takeHost_, saved ? RecoverabilityState::audioEncryptedForRetry
                                                                : RecoverabilityState::textSaved);
            if (!quitting) {
                setLastNotice(std::string(saved ? sleepSavedNotice : sleepHeldNotice));
            } else if (!saved) {
                terminationAudioSummary_ = "the unfinished take's audio could not be saved encrypted and is "
                                           "held in memory";
                setLastNotice(std::string(quitHeldNotice));
                // Only a dictation that is still live is moved to failed.
                if (isLive())
                    tryTransition(DictationState::failed(std::string(waitingToSaveMessage)));
            } else {
                terminationAudioSummary_ = "the unfinished take's audio was kept, saved encrypted for "
                                           "recovery into History";
            }
        }
    }
    // The engine goes only once the recording is safe: the system's sleep or logout delay is
    // short, and the recording is what must make it.
    if (session && session->pipeline) {
        // The local reference keeps the pipeline alive across the wait, even if the session lets
        // go of it meanwhile.
        std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline;
        co_await pipeline->cancel();
    }
    // Also reached when there was no recording or it was refused, so the capture keeps nothing of
    // the interrupted take.
    co_await capture->discardCapture();
}

// ---- Sleep ----

QCoro::Task<void> DictationController::handleSystemSleep() {
    // Background work stops first, then the finishing takes are secured, then the live one. Each
    // wait is followed by a check that the controller still exists.
    QPointer<DictationController> self(this);
    co_await cancelBackgroundWork();
    if (!self)
        co_return;
    dismissUltraPolishOffer();
    // Dropped so that a press still waiting for its turn cannot begin a take while the machine
    // goes to sleep.
    pressAwaitingStop_.reset();
    co_await ActiveSession::secureFinishing(finishingTakes_.releaseAll(), takeHost_);
    if (!self)
        co_return;
    // Either sign is enough to go on: a key press may have an identifier before the state is live,
    // or the reverse.
    if (!isLive() && !currentSessionID())
        co_return;

    // Read before anything is cancelled, since cancelling and waiting can change them. The same
    // identifier serves the privacy check and the teardown.
    const std::optional<Uuid> noted = currentSessionID();
    std::shared_ptr<ActiveSession> session = activeSession();
    const std::optional<TaskHandle> arming = liveTake_ ? liveTake_->armingTask : std::nullopt;
    stopInterruptedSession(session);
    co_await secureInterruptedRecording(noted, session, arming, InterruptionPath::sleep);
    if (self)
        co_await self->tearDownSession(noted);
}

// ---- Sign-out ----

QCoro::Task<bool> DictationController::prepareForSignOut() {
    // Returns true only once the stored recovery audio is purged. Everything that could still
    // produce or save a recording is stopped before the purge, which therefore comes near the end.
    QPointer<DictationController> self(this);
    std::shared_ptr<ActiveSession> session = activeSession();
    co_await cancelBackgroundWork();
    if (!self)
        co_return false;
    dismissUltraPolishOffer();
    pressAwaitingStop_.reset();
    // Sign-out ends the session outright rather than securing it: its audio goes with the rest.
    finishingTakes_.dropAll();
    cancelSessionTasks();
    clearRecoveryRetry();
    // Rows that wait for their key are history, which sign-out keeps; recordings go.
    if (recoveryAudioQueue_)
        recoveryAudioQueue_->dropRecordings();
    setRecoverySessionIDsAwaitingReset({});
    // The retry was cleared above and starts again here for the rows that stay queued.
    startRecoveryRetryLoop();

    std::shared_ptr<PersistedRecoveryCoordinator> coordinator = persistedRecoveryCoordinator();
    co_await coordinator->stop();
    // The session was fetched before the first wait, so its pipeline and audio can still be
    // reached here.
    if (session && session->pipeline) {
        std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline;
        co_await pipeline->cancel();
    }
    if (session)
        session->audio.reset();
    std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
    co_await capture->discardCapture();
    if (!self)
        co_return false;
    co_await tearDownSession(std::nullopt);
    if (!self)
        co_return false;

    // By now the dictation has been torn down, and a failed purge does not bring it back. The
    // false result tells the caller only that recovery audio may remain in the store.
    std::optional<std::string> failure;
    try {
        services_.store->history().discardAllRecoveryAudio();
    } catch (const std::exception& error) {
        failure = userMessageOf(error);
    }
    if (failure) {
        setLastNotice(std::string(purgeFailedNotice) + *failure);
        co_return false;
    }
    notifyHistoryChanged();
    co_return true;
}

// ---- Quit ----

bool DictationController::needsTerminationRecovery() const {
    // A take without live state still counts through its identifier, a finishing take or audio
    // waiting in memory.
    return isLive() || currentSessionID().has_value() || !finishingTakes_.empty() ||
           hasPendingRecoveryAudio();
}

// Returns whether the quit may go ahead. It secures the finishing takes and the live one, then
// tries to empty the recovery queue, building up terminationAudioSummary_ on the way. It also
// returns false when the controller goes away during a wait.
QCoro::Task<bool> DictationController::handleTerminationRequest() {
    QPointer<DictationController> self(this);
    co_await cancelBackgroundWork();
    if (!self)
        co_return false;
    dismissUltraPolishOffer();
    pressAwaitingStop_.reset();

    terminationAudioSummary_ = "no take was unfinished";
    const std::size_t finishing =
        co_await ActiveSession::secureFinishing(finishingTakes_.releaseAll(), takeHost_);
    if (!self)
        co_return false;
    // Kept in a variable because securing the take can change the state, while the summary below
    // still has to know that one was live.
    const bool live = isLive() || currentSessionID();
    if (live) {
        const std::optional<Uuid> noted = currentSessionID();
        std::shared_ptr<ActiveSession> session = activeSession();
        const std::optional<TaskHandle> arming = liveTake_ ? liveTake_->armingTask : std::nullopt;
        stopInterruptedSession(session);
        // Done before securing, and only on quit; the sleep path does not release the receipt
        // here.
        if (session)
            releaseInsertionReceipt(session->sessionID());
        co_await secureInterruptedRecording(noted, session, arming, InterruptionPath::quit);
        if (!self)
            co_return false;
    }
    // With no live take this replaces the starting summary; otherwise it is appended after a
    // semicolon. One finishing take reads "the finishing take's audio was kept for recovery into
    // History", three read "3 finishing takes' audio were kept for recovery into History".
    if (finishing > 0)
        terminationAudioSummary_ = (live ? terminationAudioSummary_ + "; " : std::string()) +
                                   (finishing == 1 ? std::string("the finishing take's audio was")
                                                   : std::to_string(finishing) + " finishing takes' audio were") +
                                   " kept for recovery into History";
    // Covers the recording just secured and any older one still held in memory.
    const std::size_t held = recoveryAudioQueue().pending.size();
    // The held count is taken before this call, because a successful retry can empty the queue and
    // the summary would lose the fact that something had waited.
    const bool stored = retryPendingRecoveryAudio();
    // What the database cannot take now and is whole in its take's journal waits on disk for
    // the next start: the quit need not wait for the database, nor ask about it.
    const auto& pending = recoveryAudioQueue().pending;
    // Counts the queued entries that also exist on disk. With three entries and two on disk, a
    // failed retry blocks the quit; with all three on disk it may go ahead.
    const auto onDisk = static_cast<std::size_t>(std::count_if(
        pending.begin(), pending.end(), [](const auto& entry) { return TakeOnDisk::keptOnDisk(entry.first); }));
    const bool safe = stored || onDisk == pending.size();
    // Also started when the journals allow the quit, since entries are still waiting in memory
    // until the process ends.
    if (!stored)
        startRecoveryRetryLoop();
    // The three branches exclude each other: something exists only in memory, everything left is
    // on disk, or the queue was emptied just now. When nothing was held, the summary gets no
    // addition.
    if (!safe) {
        setLastNotice(std::string(quitHeldNotice));
        terminationAudioSummary_ += "; audio held in memory still cannot be saved encrypted";
        if (const std::size_t rows = recoveryAudioQueue().sealedRowCount(); rows > 0)
            terminationAudioSummary_ +=
                "; " + std::to_string(rows) + " dictations wait in memory for the database to take them";
    } else if (!stored) {
        // One entry gives "1 take the database cannot take now waits on disk for the next start";
        // two or more use the plural.
        terminationAudioSummary_ += "; " + std::to_string(onDisk) +
                                    (onDisk == 1 ? " take the database cannot take now waits"
                                                 : " takes the database cannot take now wait") +
                                    " on disk for the next start";
    } else if (held > 0) {
        terminationAudioSummary_ += "; audio held in memory is now saved encrypted";
    }
    co_return safe;
}

std::string DictationController::terminationWaitingSummary() const {
    // No queue means nothing was ever held, and the answer is an empty string.
    if (!recoveryAudioQueue_)
        return {};
    return recoveryAudioQueue_->describeWaiting([](const Uuid& id) { return TakeOnDisk::keptOnDisk(id); });
}

// Gives up what is held in memory: retries stop first, so none picks up an entry while the queue
// is cleared, and the live take's audio and the capture follow. It does not touch recordings
// already in the store.
QCoro::Task<void> DictationController::discardUnsavedRecoveryAudio() {
    clearRecoveryRetry();
    if (recoveryAudioQueue_) {
        // Said without a word of them: how many dictations History never got.
        if (const std::size_t rows = recoveryAudioQueue_->sealedRowCount(); rows > 0)
            Logger("dictation").error(std::to_string(rows) +
                                      " dictations held in memory for the database were not kept in History");
        // Cleared after the rows were counted for the log, since the count comes from the queue
        // itself.
        recoveryAudioQueue_->pending.clear();
    }
    updateHistoryPaused();
    setRecoverySessionIDsAwaitingReset({});
    if (activeSession())
        activeSession()->audio.reset();
    // A local reference, so the capture outlives the wait even if the controller does not.
    std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
    co_await capture->discardCapture();
}

} // namespace tolvane
