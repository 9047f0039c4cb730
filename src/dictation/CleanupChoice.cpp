#include "dictation/Take.h"

#include "dictation/CleanupAccounting.h"

namespace tolvane {

CleanupLedger Take::cleanupLedger() {
    return CleanupLedger{actualCleanupModelID, cleanupOutcome, cleanupUsage, cleanupCostUSD, timings};
}

void Take::recordCleanupUsage(const std::vector<CleanupResult>& results) {
    cleanupAccounting::recordCleanupUsage(cleanupLedger(), results);
}

bool Take::abortSpeculativeCleanup(SpeculationOutcome) {
    return false;
}

} // namespace tolvane
