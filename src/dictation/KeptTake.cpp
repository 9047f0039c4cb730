// A take the user ended with another key or a click, and a press while the last take is still
// being finished: neither may lose what was said or leave the user talking into nothing.
#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "dictation/DictationOutcomeLog.h"
#include "platform/SecretStore.h"
#include "polish/CleanupProviderFactory.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr const char* keptNotice =
    "Another key or click ended the dictation, so your text is in History, not inserted.";
constexpr const char* busyNotice = "The last dictation is still finishing. Try again in a moment.";

} // namespace

void DictationController::endTakeWithoutInserting() {
    if (awaitingPressConfirmation_ || pressAwaitingStop_) {
        discardDictation();
        return;
    }
    busyPressPending_ = false;
    if ((liveTake_ && liveTake_->released()) || (!isLive() && !currentSessionID() && !keyDownRunning()))
        return;
    if (liveTake_)
        liveTake_->withholdsInsertion = true;
    finishCapture();
}

QCoro::Task<void> DictationController::keepTakeInHistory(std::shared_ptr<ActiveSession> session,
                                                         std::string transcript, std::string faithfulText,
                                                         std::stop_token token) {
    QPointer<DictationController> self(this);
    session->initialInsertionOutcome = InsertionOutcome::notAttempted;
    if (session->audio)
        session->audioDurationSeconds = session->audio->capturedDurationSeconds();
    // No model polish: its result could only be offered for a field the user has left, and the
    // rules' text is what a later copy from History expects.
    session->cleanupOutcome = session->request.cleanupLevel == CleanupLevel::none
                                  ? CleanupOutcome::notRequested
                                  : CleanupOutcome::deterministicOnly;
    session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
    const DictationResult record =
        session->historyRow(std::move(transcript), std::move(faithfulText), InsertionOutcome::notAttempted,
                            RecoverabilityState::textSaved);
    // The recording stays with the session until the row is stored or held: a row the keyring
    // or the database cannot take yet waits in memory like any other take's, and any other
    // refusal fails the take, whose failure saves the audio.
    const bool held = !session->storeFirstRecord(record, *takeHost_);
    session->audio.reset();
    if (token.stop_requested() || !isCurrentSession(*session) || session->isTerminating) {
        notifyHistoryChanged();
        throw CancellationError();
    }
    setLastResult(record);
    // A row waiting for the keyring or the database keeps the notice that says so, in the pill too.
    if (!held)
        setLastNotice(std::string(keptNotice));
    if (lastNotice_)
        noteTakeEnding(*lastNotice_, false);
    notifyHistoryChanged();
    services_.latency->recordDictationLatency(record);
    reportUsage(record, session->cleanupUsage);
    const Uuid sessionID = session->sessionID();
    co_await finishSession(sessionID);
    // The take never reached inserting, from where a finished take goes back to idle.
    if (self && !self->currentSessionID() && self->state_.kind() == DictationState::Case::finalizing) {
        self->stateMachine_.reset();
        self->setState(DictationState::idle());
    }
}

QCoro::Task<void> DictationController::endUnspokenTake(std::shared_ptr<ActiveSession> session) {
    QPointer<DictationController> self(this);
    session->isTerminating = true;
    session->audio.reset();
    session->ending = true;
    const Uuid sessionID = session->sessionID();
    co_await stopTake(self, sessionID, session);
    if (self && self->currentSessionID() == sessionID)
        co_await self->tearDownSession(sessionID);
}

bool DictationController::finishingPreviousTake() const {
    if (takeEnding())
        return false;
    switch (state_.kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    case DictationState::Case::arming:
    case DictationState::Case::listening:
    case DictationState::Case::fallback:
        return liveTake_ &&
               (liveTake_->releaseInstant || liveTake_->pendingReleaseInstant || liveTake_->finalization);
    default:
        return false;
    }
}

void DictationController::refuseBusyPress() {
    // Its own line, apart from the take still finishing: the log holds one outcome per press.
    refusePressVisibly(busyNotice);
}

} // namespace tolvane
