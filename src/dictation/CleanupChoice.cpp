#include "dictation/DictationController.h"

namespace tolvane {

QCoro::Task<std::string> DictationController::runCleanupPass(std::string source, DictationRequest,
                                                             std::vector<DictionaryRule>,
                                                             std::vector<LearnedCorrectionRule>,
                                                             std::shared_ptr<ActiveSession> session, std::stop_token) {
    session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
    session->cleanupOutcome = CleanupOutcome::deterministicOnly;
    std::string text = source;
    co_return text;
}

void DictationController::recordCleanupUsage(const std::vector<CleanupResult>&, ActiveSession&) {}

bool DictationController::abortSpeculativeCleanup(SpeculationOutcome, ActiveSession&) {
    return false;
}

} // namespace tolvane
