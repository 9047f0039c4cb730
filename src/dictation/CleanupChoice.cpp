/*
 * Ties a Take to the cleanup bookkeeping. Each update builds a fresh ledger of references to the
 * take's own fields and hands it to the accounting or repair functions, so the results land
 * directly in the take. The first pass is booked before its repair, because the repair adds its
 * validation time to what is there and replaces the total time and outcome tag.
 */
#include "dictation/Take.h"

#include <algorithm>

#include "dictation/CleanupAccounting.h"
#include "dictation/CleanupRepair.h"

namespace tolvane {

CleanupLedger Take::cleanupLedger() {
    // The values must follow the declaration order of CleanupLedger. They bind to members of this
    // take, so the ledger must not outlive it.
    return CleanupLedger{actualCleanupModelID, cleanupOutcome, cleanupUsage, cleanupCostUSD, timings};
}

void Take::recordCleanupUsage(const std::vector<CleanupResult>& results) {
    cleanupAccounting::recordCleanupUsage(cleanupLedger(), results);
}

// Answers false for every outcome and changes nothing.
bool Take::abortSpeculativeCleanup(SpeculationOutcome) {
    return false;
}

void Take::noteRulesOnlyPolish(CleanupLevel level) {
    cleanupAccounting::recordRulesOnly(cleanupLedger(), level);
}

void Take::noteCleanupUnanswered(const std::string& model, std::string_view source,
                                 std::int64_t contextCharacters, double elapsedMilliseconds) {
    cleanupAccounting::recordProviderFallback(cleanupLedger(), model, source, contextCharacters,
                                              elapsedMilliseconds);
}

void Take::noteUnreportedCleanup(const std::string& model, std::string_view text,
                                 std::int64_t contextCharacters) {
    cleanupAccounting::recordUnreportedCleanupEstimate(cleanupLedger(), model, text, contextCharacters);
}

void Take::noteFirstPassJudged(const CleanupResult& result, double milliseconds, CleanupOutcome outcome,
                               std::string validationOutcome) {
    recordCleanupUsage({result});
    timings.cleanupMilliseconds = milliseconds;
    timings.validationOutcome = std::move(validationOutcome);
    cleanupOutcome = outcome;
}

void Take::noteCleanupRepair(const CleanupRepairResolution& resolution, std::size_t billedBefore,
                             double firstPassMilliseconds) {
    // Skips results that were booked earlier: with two billed results and billedBefore at 1, only
    // the second is added. The clamp keeps the iterator within the vector; a larger figure gives
    // an empty list, which books nothing.
    const auto billed = resolution.billedResults.begin() +
                        static_cast<std::ptrdiff_t>(std::min(billedBefore, resolution.billedResults.size()));
    recordCleanupUsage(std::vector<CleanupResult>(billed, resolution.billedResults.end()));
    cleanupRepair::addEstimates(cleanupLedger(), resolution);
    timings.cleanupSecondPassMilliseconds = resolution.durationMilliseconds;
    // The total is rebuilt from both passes, so the caller must supply the first pass's time
    // again.
    timings.cleanupMilliseconds = resolution.durationMilliseconds + firstPassMilliseconds;
    timings.validationMilliseconds =
        timings.validationMilliseconds.value_or(0) + resolution.validationMilliseconds;
    timings.cleanupPassCount = resolution.passCount;
    timings.validationOutcome = resolution.outcome;
}

} // namespace tolvane
