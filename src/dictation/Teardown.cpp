#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "dictation/DictationOutcomeLog.h"

namespace tolvane {

namespace {

// What a cancel and a silent discard both do before they tell anyone: the take lets go of its
// receipt, its capture and its engine. Before arming there is no take of its own yet, and only
// the capture to let go.
QCoro::Task<void> letTakeGo(std::weak_ptr<TakeHost> host, std::optional<Uuid> sessionID,
                            std::shared_ptr<Take> take) {
    if (take) {
        co_await take->ends().letGo(std::move(host));
        co_return;
    }
    std::shared_ptr<TakeMicrophone> capture;
    if (const std::shared_ptr<TakeHost> told = host.lock()) {
        if (sessionID)
            told->releaseInsertionReceipt(*sessionID);
        capture = told->tools().audioCapture;
    }
    if (capture)
        co_await capture->discardCapture();
}

} // namespace

void DictationController::cancelSessionTasks() {
    // Key down's own wait (secure input, the privacy check) ends with the dictation too, so a
    // cancel in that moment cannot be followed by a capture nobody will stop.
    starter_.stop();
    if (liveTake_)
        liveTake_->stopTasks();
}

void DictationController::resetSessionFields(bool cancelTasks) {
    const std::shared_ptr<Take> live = activeSession();
    logLiveOutcome(live.get(), currentSessionID(), state_, *services_.clock,
                   activeSpeechModelID().value_or(services_.preferences->speechModelID()));
    // The last take ended before its recording came off the microphone: the press that waited
    // for it begins now.
    if (pressAwaitingStop_)
        startPressAwaitingStop();
    // Whatever it wrote has gone in: no later take waits for it any more.
    if (std::shared_ptr<Take> session = activeSession())
        session->ends().passInsertionTurn();
    clearLiveSessionFields(cancelTasks);
}

void DictationController::clearLiveSessionFields(bool cancelTasks) {
    letKeyGo();
    if (!cancelTasks && liveTake_)
        liveTake_->ends().stopDisplayTasks();
    setLiveTake(nullptr);
}

void DictationController::releaseInsertionReceipt(Uuid sessionID) {
    if (services_.insertion)
        services_.insertion->releaseReceipt(sessionID);
}

void DictationController::cancelDictation() {
    // Escape during a press still waiting to begin ends that press, never the take before it.
    if (std::exchange(pressAwaitingStop_, std::nullopt)) {
        letKeyGo();
        return;
    }
    // Key down may still be waiting with the state idle: its capture must never start.
    if (!isLive() && !currentSessionID() && !keyDownRunning())
        return;
    // A take whose text has landed (its engine may still be closing) or whose recording is being
    // kept for recovery is past cancelling: Escape leaves it to end as it is.
    if (liveTake_ && !liveTake_->cancel())
        return;
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, false);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    busyPressPending_ = false;
    letKeyGo();
    const std::optional<Uuid> sessionID = currentSessionID();
    std::shared_ptr<Take> session = activeSession();
    cancelSessionTasks();
    if (liveTake_)
        liveTake_->ends().dropOnCancel();
    // Cancelled: nothing of it may come back at the next start, whatever happens meanwhile.
    if (sessionID)
        TakeOnDisk::decided(*sessionID);
    QPointer<DictationController> self(this);
    const std::uint64_t press = pressGeneration_;
    startDetached("cancel", [self, sessionID, session, press](std::stop_token token) {
        return runCancel(self, sessionID, session, press, token);
    });
}

QCoro::Task<void> DictationController::runCancel(QPointer<DictationController> self,
                                                 std::optional<Uuid> sessionID,
                                                 std::shared_ptr<Take> session, std::uint64_t press,
                                                 std::stop_token token) {
    if (!self)
        co_return;
    co_await letTakeGo(self->takeHost_, sessionID, session);
    if (!self || self->currentSessionID() != sessionID || self->pressGeneration_ != press)
        co_return;
    if (self->isLive())
        self->tell(DictationState::canceled());
    self->setLastNotice("Dictation canceled.");
    // A press made while the take was let go begins now: the display gives way to it at once.
    if (self->pressAwaitingStop_) {
        self->tearDownNow(sessionID);
        co_return;
    }
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(500), token);
    } catch (const std::exception&) {
        // The teardown follows an interrupted wait as well.
    }
    // A press during the display has ended it and begun a take of its own.
    if (self && self->pressGeneration_ == press)
        self->tearDownNow(sessionID);
}

void DictationController::discardDictation() {
    const bool unconfirmed = std::exchange(awaitingPressConfirmation_, false);
    if (unconfirmed)
        emit changed(Field::awaitingPressConfirmation);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    busyPressPending_ = false;
    letKeyGo();
    // A press still waiting to begin was no dictation: it goes without a trace.
    if (std::exchange(pressAwaitingStop_, std::nullopt))
        return;
    std::shared_ptr<Take> session = activeSession();
    // Released already: the take is the user's and finishes.
    if (liveTake_ && liveTake_->keyReleased())
        return;
    if (!isLive() && !currentSessionID() && !keyDownRunning())
        return;
    const std::optional<Uuid> sessionID = currentSessionID();
    if (liveTake_)
        liveTake_->ends().dropOnDiscard();
    cancelSessionTasks();
    // Nothing of the take may be kept, so the privacy state says so until it is gone.
    if (sessionID) {
        TakeOnDisk::decided(*sessionID);
        setCapturePrivacy(CapturePrivacyState::Disposition::discard);
    }
    QPointer<DictationController> self(this);
    const std::uint64_t press = pressGeneration_;
    startDetached("discard", [self, sessionID, session, press](std::stop_token) {
        return runDiscard(self, sessionID, session, press);
    });
}

QCoro::Task<void> DictationController::runDiscard(QPointer<DictationController> self,
                                                  std::optional<Uuid> sessionID,
                                                  std::shared_ptr<Take> session,
                                                  std::uint64_t press) {
    if (!self)
        co_return;
    co_await letTakeGo(self->takeHost_, sessionID, session);
    // Straight back to idle: no "canceled" display, no notice, no cue. A press that came
    // since is not this one's to end.
    if (self && self->currentSessionID() == sessionID && self->pressGeneration_ == press)
        co_await self->tearDownSession(sessionID);
}

bool DictationController::isCapturing() const {
    return services_.audioCapture && services_.audioCapture->isCapturingSession();
}

void DictationController::endTakeWithoutLane() {
    // No key of a lane is down any more, whatever became of its press.
    letKeyGo();
    if (pressAwaitingStop_) {
        pressAwaitingStop_->released = true;
        return;
    }
    if (awaitingPressConfirmation_) {
        discardDictation();
        return;
    }
    const bool released = liveTake_ && liveTake_->released();
    const auto kind = state_.kind();
    const bool recording = kind == DictationState::Case::arming || kind == DictationState::Case::listening ||
                           kind == DictationState::Case::fallback || keyDownRunning();
    if (recording && !released) {
        finishCapture();
        return;
    }
    // A capture nobody's take owns any more (its dictation ended without stopping it).
    if (!isLive() && !currentSessionID() && !keyDownRunning() && isCapturing()) {
        std::shared_ptr<AudioCaptureService> capture = services_.audioCapture;
        startDetached("orphaned capture", [capture](std::stop_token) { return capture->discardCapture(); });
    }
}

QCoro::Task<void> DictationController::tearDownSession(std::optional<Uuid> sessionID) {
    tearDownNow(sessionID);
    co_return;
}

void DictationController::tearDownNow(std::optional<Uuid> sessionID) {
    if (sessionID && currentSessionID() != sessionID)
        return;
    std::optional<Uuid> ended;
    if (std::shared_ptr<Take> session = activeSession())
        ended = session->sessionID();
    cancelSessionTasks();
    resetSessionFields(true);
    if (ended)
        releaseInsertionReceipt(*ended);
    tell(std::nullopt);
    // Idle already (a press refused before its take showed): a recovery it held back runs all
    // the same.
    resumeRecoveryAfterDictation();
}

QCoro::Task<void> DictationController::delayedReset(QPointer<DictationController> self, std::uint64_t press,
                                                    std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(900), token);
    } catch (const std::exception&) {
        // The reset follows an interrupted wait as well.
    }
    // A press during the refusal's display has ended it and begun a take of its own.
    if (self && self->pressGeneration_ == press)
        self->tearDownNow(std::nullopt);
}

QCoro::Task<void> DictationController::cancelBackgroundWork() {
    polish_.cancelBackgroundWork();
    co_return;
}

} // namespace tolvane
