// What a take's steps note on its record: its polish's accounts, its landing, its life's moves.
#include "dictation/TakeRecord.h"

#include <algorithm>
#include <string>

#include "base/Log.h"
#include "dictation/CleanupAccounting.h"
#include "dictation/CleanupRepair.h"
#include "model/ModelCatalog.h"

namespace tolvane {

// Callers here pass the returned ledger straight to a helper and drop it, so a booking reaches
// this record only through what the ledger refers to in these five fields. Keep it bound to the
// fields themselves, not to copies, and don't let it outlive the record.
CleanupLedger TakeRecord::cleanupLedger() {
    return CleanupLedger{actualCleanupModelID, cleanupOutcome, cleanupUsage, cleanupCostUSD, timings};
}

void TakeRecord::recordCleanupUsage(const std::vector<CleanupResult>& results) {
    cleanupAccounting::recordCleanupUsage(cleanupLedger(), results);
}

void TakeRecord::noteRulesOnlyPolish(CleanupLevel level) {
    cleanupAccounting::recordRulesOnly(cleanupLedger(), level);
}

void TakeRecord::noteCleanupUnanswered(const std::string& model, std::string_view source,
                                       std::int64_t contextCharacters, double elapsedMilliseconds) {
    cleanupAccounting::recordProviderFallback(cleanupLedger(), model, source, contextCharacters,
                                              elapsedMilliseconds);
}

void TakeRecord::noteUnreportedCleanup(const std::string& model, std::string_view text,
                                       std::int64_t contextCharacters) {
    cleanupAccounting::recordUnreportedCleanupEstimate(cleanupLedger(), model, text, contextCharacters);
}

void TakeRecord::noteFirstPassJudged(const CleanupResult& result, double milliseconds, CleanupOutcome outcome,
                                     std::string validationOutcome) {
    // Booked first: the ledger also exposes the timings and the outcome, so the assignments below
    // have the last word on both.
    recordCleanupUsage({result});
    timings.cleanupMilliseconds = milliseconds;
    timings.validationOutcome = std::move(validationOutcome);
    cleanupOutcome = outcome;
}

void TakeRecord::noteCleanupRepair(const CleanupRepairResolution& resolution, std::size_t billedBefore,
                                   double firstPassMilliseconds) {
    // Clamped so the iterator can't pass the end. With three billed results and `billedBefore` 1,
    // the last two are booked; with 5, the range is empty and nothing is booked twice.
    const auto billed = resolution.billedResults.begin() +
                        static_cast<std::ptrdiff_t>(std::min(billedBefore, resolution.billedResults.size()));
    recordCleanupUsage(std::vector<CleanupResult>(billed, resolution.billedResults.end()));
    cleanupRepair::addEstimates(cleanupLedger(), resolution);
    timings.cleanupSecondPassMilliseconds = resolution.durationMilliseconds;
    // Replaces the first pass's figure with the sum of both passes: 900 ms and then a repair of
    // 400 ms gives 1300.
    timings.cleanupMilliseconds = resolution.durationMilliseconds + firstPassMilliseconds;
    // Validation time accumulates instead, and an unset figure counts as zero: 12 ms noted before
    // plus 8 ms here gives 20.
    timings.validationMilliseconds =
        timings.validationMilliseconds.value_or(0) + resolution.validationMilliseconds;
    timings.cleanupPassCount = resolution.passCount;
    timings.validationOutcome = resolution.outcome;
}

bool TakeRecord::advance(TakeEvent event) {
    if (life_.apply(event))
        return true;
    // A refusal is a step that came when the take could no longer take it: worth a line, since a
    // road that meets one may be about to do the wrong thing to a take that has moved on.
    static const Logger log("dictation");
    log.info("Take " + request.sessionID.toString() + " refused " + std::string(takeEventName(event)) +
             " in state " + std::string(takeStateName(life_.state())));
    return false;
}

// Judged by `activity_`, not by `life_`. An activity added to the enum later falls to the default
// and answers false unless it is listed here.
bool TakeRecord::finishReported() const {
    switch (activity_) {
    case TakeActivity::finishing:
    case TakeActivity::cleaning:
    case TakeActivity::inserting:
    case TakeActivity::heldBack:
        return true;
    default:
        return false;
    }
}

// Must run before `keepLandedTextInHistory`, which dereferences the text and the outcome set here
// without checking them.
void TakeRecord::noteWritten(const std::string& text, const InsertionResult& result) {
    initialInsertedText = text;
    initialInsertionOutcome = result.outcome;
    clipboardAdvice = result.advice;
    insertionTyped = result.typed;
    insertionReceipt = result.receipt;
}

void TakeRecord::noteReleaseToInsertion(ContinuousInstant landedAt) {
    if (releaseInstant)
        timings.releaseToInsertionMilliseconds = millisecondsBetween(*releaseInstant, landedAt);
    else
        timings.releaseToInsertionMilliseconds.reset();
}

std::string TakeRecord::fallbackSentence() const {
    // A cause alone is not enough: if the model that served is the requested one, there is nothing
    // to tell.
    if (!fallbackCause || actualSpeechModelID == request.speechModelID)
        return {};
    const auto* served = catalog::speechModel(actualSpeechModelID);
    // A model the catalog doesn't know is named by its raw ID.
    const std::string name = served ? served->displayName : actualSpeechModelID;
    return name + " wrote this dictation because " + *fallbackCause + ".";
}

} // namespace tolvane
