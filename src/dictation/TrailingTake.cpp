// A released take whose words already stand in the field while its final transcript is still
// owed: a press then starts the next take at once, and the released one finishes beside it.
// Its final transcript still reaches History whatever the field got; the next take's engine
// waits for it, since a local engine serves one take at a time.
#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "dictation/RecoveryAudioQueue.h"

namespace tolvane {

bool DictationController::ownsTake(const ActiveSession& session) const {
    if (session.trailing)
        return trailingSession_.get() == &session;
    return isCurrentSession(session);
}

bool DictationController::canHandOffTake() const {
    const std::shared_ptr<ActiveSession>& session = activeSession_;
    return session && !trailingSession_ && state_.kind() == DictationState::Case::finalizing &&
           session->awaitingFinalTranscript && !session->isTerminating && !session->voiceEditSelection &&
           !session->withholdsInsertion && session->initialInsertionOutcome &&
           reachedField(*session->initialInsertionOutcome) && finalizationTask_ && !keyDownRunning();
}

void DictationController::handOffTake() {
    std::shared_ptr<ActiveSession> session = activeSession_;
    session->trailing = true;
    trailingSession_ = session;
    // Its finalization goes on as it is: only the controller's live fields are let go, and its
    // outcome is logged when it ends.
    trailingTask_ = finalizationTask_;
    clearLiveSessionFields(false);
    stateMachine_.reset();
    setState(DictationState::idle());
}

QCoro::Task<void> DictationController::waitForTrailingTake(std::stop_token token) {
    if (!trailingTask_)
        co_return;
    TaskHandle trailing = *trailingTask_;
    try {
        co_await trailing.wait(token);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // How it ended is its own business; the engine is free either way.
    }
}

QCoro::Task<void> DictationController::finishTrailingTake(std::shared_ptr<ActiveSession> session) {
    QPointer<DictationController> self(this);
    if (!session->fallbackTold) {
        if (const std::string fallback = fallbackSentence(*session); !fallback.empty()) {
            session->fallbackTold = true;
            // The next take has the pill: the menu keeps the sentence.
            if (!isLive() && !currentSessionID_)
                noteTakeEnding(fallback, true);
            else
                setLastNotice(fallback);
        }
    }
    session->isTerminating = true;
    session->audio.reset();
    if (!session->preservesReceiptForPostprocessing && !session->preservesReceiptForUltraOffer)
        releaseInsertionReceipt(session->sessionID());
    logSessionOutcome(session.get());
    if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
        co_await pipeline->close();
    if (self && self->trailingSession_ == session) {
        self->trailingSession_.reset();
        self->trailingTask_.reset();
    }
}

QCoro::Task<void> DictationController::failTrailingTake(std::shared_ptr<ActiveSession> session,
                                                        std::exception_ptr error) {
    QPointer<DictationController> self(this);
    session->isTerminating = true;
    const std::string description = errorText(error);
    // Its words stand in the field; the recording keeps the rest for recovery into History.
    if (session->audio && hasRecordedAudio(*session->audio)) {
        const bool saved = saveRecoveryAudio(*session->audio, session->actualSpeechModelID);
        writeInterruptionRow(*session, saved ? RecoverabilityState::audioEncryptedForRetry
                                             : RecoverabilityState::textSaved);
    }
    setLastNotice(description);
    session->audio.reset();
    releaseInsertionReceipt(session->sessionID());
    logSessionOutcome(session.get());
    if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
        co_await pipeline->cancel();
    if (self && self->trailingSession_ == session) {
        self->trailingSession_.reset();
        self->trailingTask_.reset();
    }
}

void DictationController::secureTrailingTake() {
    std::shared_ptr<ActiveSession> session = std::exchange(trailingSession_, nullptr);
    std::optional<TaskHandle> task = std::exchange(trailingTask_, std::nullopt);
    if (!session)
        return;
    // The machine sleeps or the program quits before its final transcript came: its
    // recording is kept for recovery, as a live take's would be.
    session->isTerminating = true;
    if (task)
        task->cancel();
    if (session->audio && hasRecordedAudio(*session->audio)) {
        const bool saved = saveRecoveryAudio(*session->audio, session->actualSpeechModelID);
        writeInterruptionRow(*session, saved ? RecoverabilityState::audioEncryptedForRetry
                                             : RecoverabilityState::textSaved);
    }
    session->audio.reset();
    releaseInsertionReceipt(session->sessionID());
    if (std::shared_ptr<StreamingProviderSession> pipeline = session->pipeline)
        TaskHandle::start([pipeline](std::stop_token) { return pipeline->cancel(); }, "trailing take's engine");
}

} // namespace tolvane
