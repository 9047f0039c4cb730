#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"

namespace tolvane {

// Until the polish road exists this inserts the faithful text as the rules-first road does.
QCoro::Task<void> DictationController::runPolishThenInsert(std::string finalTranscript, std::string faithfulText,
                                                           std::optional<CapturedAudioSession> audio,
                                                           std::vector<DictionaryRule> dictionaryRules,
                                                           std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                           std::vector<Uuid> appliedRuleIDs,
                                                           std::shared_ptr<ActiveSession> session,
                                                           std::stop_token token) {
    QPointer<DictationController> self(this);
    co_await insertLate(session, faithfulText);
    if (!self)
        throw CancellationError();
    session->audioDurationSeconds = audio ? audio->capturedDurationSeconds() : 0.0;
    session->cleanupOutcome = CleanupOutcome::deterministicOnly;
    session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
    co_await recordInsertedDictation(session, finalTranscript, faithfulText, std::move(dictionaryRules),
                                     std::move(appliedLearnedRules), std::move(appliedRuleIDs), token);
}

} // namespace tolvane
