#include "dictation/ActiveSession.h"

#include "dictation/CleanupAccounting.h"

namespace tolvane {

CleanupLedger ActiveSession::cleanupLedger() {
    return CleanupLedger{actualCleanupModelID, cleanupOutcome, cleanupUsage, cleanupCostUSD, timings};
}

void ActiveSession::recordCleanupUsage(const std::vector<CleanupResult>& results) {
    cleanupAccounting::recordCleanupUsage(cleanupLedger(), results);
}

bool ActiveSession::abortSpeculativeCleanup(SpeculationOutcome) {
    return false;
}

} // namespace tolvane
