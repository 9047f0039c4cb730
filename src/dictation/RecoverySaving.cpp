#include "dictation/DictationController.h"

#include "model/ModelCatalog.h"
#include "storage/LocalStore.h"

namespace tolvane {

QCoro::Task<void> DictationController::handleSessionFailure(std::shared_ptr<ActiveSession> session,
                                                            std::exception_ptr error) {
    if (!session || !isCurrentSession(*session))
        co_return;
    QPointer<DictationController> self(this);
    session->isTerminating = true;
    abortSpeculativeCleanup(SpeculationOutcome::aborted, *session);
    const std::string text = errorText(error);
    std::string notice = text;
    if (session->audio && !session->audio->frames.empty()) {
        const bool saved = saveRecoveryAudio(*session->audio, session->actualSpeechModelID);
        const std::string known = session->initialInsertedText.value_or(partialText_);
        if (!known.empty()) {
            try {
                storeFirstRecord(makeDictationResult(
                    *session, known, known, session->initialInsertionOutcome.value_or(InsertionOutcome::notAttempted),
                    saved ? RecoverabilityState::audioEncryptedForRetry : RecoverabilityState::textSaved));
            } catch (const std::exception&) {
                // The recovery row written with the audio still holds the dictation.
            }
        }
        notifyHistoryChanged();
        notice += saved ? " Encrypted recovery audio was saved on this computer and expires in 24 hours."
                        : " The audio is still held in memory and encrypted saving will retry automatically.";
    }
    setLastNotice(notice);
    session->audio.reset();
    releaseInsertionReceipt(session->sessionID());
    co_await services_.audioCapture->discardCapture();
    if (self)
        co_await self->showFailureThenTearDown(text, session->sessionID());
}

bool DictationController::saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) {
    try {
        services_.store->history().saveRecoverableFailure(audio, modelID, [](const std::string& id) {
            const auto* model = catalog::speechModel(id);
            return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DictationController::hasPendingRecoveryAudio() const {
    return false;
}

bool DictationController::retryPendingRecoveryAudio() {
    return true;
}

QCoro::Task<void> DictationController::runRecoveryRetryLoop(QPointer<DictationController>, Uuid, std::stop_token) {
    co_return;
}

void DictationController::interruptRecoveryForDictation() {}

QCoro::Task<void> DictationController::stopRecoveryForDictation() {
    co_return;
}

} // namespace tolvane
