// A released take whose recording is off the microphone while its final transcript, its text
// or its row is still owed: a press then starts the next take at once, and the released one
// finishes beside it, however many the user starts meanwhile. Their texts go in in the order
// they were said; a next take on a local engine waits for the earlier ones, since such an engine
// serves one take at a time.
#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "dictation/RecoveryAudioQueue.h"

namespace tolvane {

bool DictationController::ownsTake(const ActiveSession& session) const {
    if (session.finishing)
        return finishingTakes_.find(session.sessionID()) != nullptr;
    return isCurrentSession(session);
}

bool DictationController::finishesNormally() const {
    const std::shared_ptr<ActiveSession> session = activeSession();
    if (!session || !session->finishesNormally() || keyDownRunning())
        return false;
    switch (state_.kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::fallback:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    default:
        return false;
    }
}

bool DictationController::canHandOffTake() const {
    return finishesNormally() && activeSession()->captureStopped;
}

bool DictationController::handOffAwaitsCaptureStop() const {
    return finishesNormally() && !activeSession()->captureStopped;
}

void DictationController::startPressAwaitingStop() {
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<DictationController>(this)] {
            if (!self || !self->pressAwaitingStop_)
                return;
            const PressAwaitingStop press = *std::exchange(self->pressAwaitingStop_, std::nullopt);
            self->beginDictation(press.operation, press.levelOverride, press.cleanupModelOverride,
                                 press.shortcutInstant, press.awaitingConfirmation);
            if (self && press.released)
                self->finishCapture();
        },
        Qt::QueuedConnection);
}

void DictationController::handOffTake() {
    std::shared_ptr<ActiveSession> session = activeSession();
    // Its finalization goes on as it is: only the controller's live take is let go, and its
    // outcome is logged when it ends.
    finishingTakes_.handOver(session);
    clearLiveSessionFields(false);
    stateMachine_.reset();
    setState(DictationState::idle());
}

QCoro::Task<void> DictationController::keysFree(QPointer<DictationController> self) {
    if (!self || !self->keyHeld_)
        co_return;
    // Awaited without holding a copy of its own: the controller settles it when the key goes
    // up or the take ends, and its going ends the wait too.
    QCoro::Task<void> released = self->keyHeld_->value();
    try {
        co_await std::move(released);
    } catch (const std::exception&) {
        // The take that held the key is gone: nothing is held any more.
    }
}

void DictationController::letKeyGo() {
    if (keyHeld_)
        std::exchange(keyHeld_, std::nullopt)->resolve();
}

QCoro::Task<void> DictationController::endFinishingTake(std::shared_ptr<ActiveSession> session) {
    QPointer<DictationController> self(this);
    session->insertionTurn.resolve();
    if (!session->fallbackTold) {
        if (const std::string fallback = fallbackSentence(*session); !fallback.empty()) {
            session->fallbackTold = true;
            noteFinishingTakeEnding(fallback, true);
        }
    }
    session->isTerminating = true;
    session->audio.reset();
    if (!session->preservesReceiptForPostprocessing && !session->preservesReceiptForUltraOffer)
        releaseInsertionReceipt(session->sessionID());
    logSessionOutcome(session.get());
    if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
        co_await pipeline->close();
    if (self)
        self->finishingTakes_.drop(session->sessionID());
}

QCoro::Task<void> DictationController::failFinishingTake(std::shared_ptr<ActiveSession> session,
                                                         std::exception_ptr error) {
    QPointer<DictationController> self(this);
    session->isTerminating = true;
    session->insertionTurn.resolve();
    const std::string description = errorText(error);
    // Whatever of it stands in the field stays; the recording keeps the rest for recovery into
    // History. A live take keeps the pill (the menu says what became of this one); with none,
    // the pill says it.
    keepRecordingForRecovery(*session);
    noteFinishingTakeEnding(description,
                            session->initialInsertionOutcome && reachedField(*session->initialInsertionOutcome));
    releaseInsertionReceipt(session->sessionID());
    logSessionOutcome(session.get());
    if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
        co_await pipeline->cancel();
    if (self)
        self->finishingTakes_.drop(session->sessionID());
}

void DictationController::keepRecordingForRecovery(ActiveSession& session) {
    if (session.audio && hasRecordedAudio(*session.audio)) {
        const bool saved = saveRecoveryAudio(*session.audio, session.actualSpeechModelID);
        writeInterruptionRow(session, saved ? RecoverabilityState::audioEncryptedForRetry
                                            : RecoverabilityState::textSaved);
    }
    session.audio.reset();
}

QCoro::Task<std::size_t> DictationController::secureFinishingTakes() {
    QPointer<DictationController> self(this);
    std::shared_ptr<SleepSource> sleeps = services_.sleeps;
    const auto takes = finishingTakes_.releaseAll();
    // The machine sleeps or the program quits before their final transcripts came: each
    // recording is kept for recovery, as a live take's would be, in the order they were said.
    // None starts a write from here; one on its way is given its moment to land.
    for (const auto& take : takes) {
        take->stopFinalization();
        take->isTerminating = true;
    }
    for (const auto& session : takes) {
        co_await ActiveSession::awaitLanding(session, sleeps);
        if (!self)
            co_return takes.size();
        session->insertionTurn.resolve();
        keepRecordingForRecovery(*session);
        releaseInsertionReceipt(session->sessionID());
        if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
            TaskHandle::start([pipeline](std::stop_token) { return pipeline->cancel(); },
                              "finishing take's engine");
    }
    co_return takes.size();
}

} // namespace tolvane
