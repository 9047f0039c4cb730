#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Decimal.h"
#include "base/async/Sleep.h"
#include "dictation/CleanupAccounting.h"
#include "model/CleanupProvider.h"
#include "model/LearnedCorrectionRule.h"
#include "polish/OutputValidator.h"
#include "polish/ValidationDetail.h"

namespace tolvane {

// A first-pass result judged against the faithful text: the validator's verdict and the tag
// that also counts the learned corrections the edit had to keep.
struct CleanupJudgement {
    ValidationOutcome verdict;
    OutcomeTag tag;
    double validationMilliseconds = 0;
};

// How a repair call's race against its budget ended.
struct CleanupSecondPassAttempt {
    enum class Kind { result, failed, timedOut };
    Kind kind = Kind::failed;
    std::optional<CleanupResult> result;
};

// What a compact repair produced, ready to be booked.
struct CleanupRepairResolution {
    std::optional<CleanupResult> acceptedResult;
    std::vector<CleanupResult> billedResults;
    double durationMilliseconds = 0;
    double validationMilliseconds = 0;
    int passCount = 1;
    std::string outcome;
    std::optional<RejectCategory> rejectCategory;
    std::optional<Decimal> unreportedCostEstimateUSD;
    std::optional<int> unreportedInputTokensEstimate;
    std::optional<int> unreportedOutputTokensEstimate;
};

namespace cleanupRepair {

inline constexpr std::size_t maximumRepairCharacters = 8000;
inline constexpr double foregroundBudgetMilliseconds = 3200;
inline constexpr double backgroundBudgetMilliseconds = 1200;
inline constexpr double minimumBudgetMilliseconds = 650;

// Every learned replacement the faithful text holds is still there at least as often.
bool keepsLearnedCorrections(std::string_view faithfulText, std::string_view output,
                             const std::vector<LearnedCorrectionRule>& protectedRules);

// Validates `output` against the faithful text at `level`, timing the validator on `clock`.
CleanupJudgement judge(std::string_view faithfulText, std::string_view output, CleanupLevel level,
                       const std::vector<LearnedCorrectionRule>& protectedRules, const ContinuousClockSource& clock);

// Only meaning-preserving categories of a text short enough are worth a second call.
bool isRepairable(std::optional<RejectCategory> category, std::string_view faithfulText);

// What the repair is told it broke: the validator's reason, else the category's name.
std::string failedLock(const ValidationOutcome& verdict);

// The time a foreground repair may take after a first pass of `firstPassMilliseconds`; none
// when under the minimum, so the repair is skipped.
std::optional<std::chrono::milliseconds> foregroundBudget(double firstPassMilliseconds);
// The background repair's budget; only a negative first-pass figure shortens it.
std::optional<std::chrono::milliseconds> backgroundBudget(double blockingFirstPassMilliseconds);

// The second call: the faithful text with the rejected candidate and what it broke; no
// context and no dictionary, to keep it small.
CleanupRequest repairRequest(const std::string& faithfulText, CleanupLevel level, WritingStyle style,
                             const std::optional<WritingProfile>& profile, const std::string& rejectedCandidate,
                             const std::string& lock);

CleanupRepairResolution skipped(const CleanupResult& firstResult);

// Books what the race gave. `repairModelID` prices a call that answered nothing.
CleanupRepairResolution resolve(const CleanupSecondPassAttempt& attempt, const CleanupResult& firstResult,
                                const std::string& repairModelID, const std::string& faithfulText, CleanupLevel level,
                                const std::vector<LearnedCorrectionRule>& protectedRules,
                                double durationMilliseconds, const ContinuousClockSource& clock);

// Adds a resolution's estimates of a silent call to the ledger.
void addEstimates(CleanupLedger ledger, const CleanupRepairResolution& resolution);

// Calls the provider in a task of its own, so the caller can stop waiting (its token) while a
// hung call is left behind; the provider lives until the call ends.
QCoro::Task<CleanupResult> cleanupAbandonable(std::shared_ptr<CleanupProvider> provider, CleanupRequest request,
                                              std::stop_token token);

// Races the repair call against `budget` on `sleeps`: whichever ends first is the attempt; a
// call still running at the deadline is abandoned.
QCoro::Task<CleanupSecondPassAttempt> raceSecondPass(std::shared_ptr<CleanupProvider> provider, CleanupRequest request,
                                                     std::chrono::milliseconds budget,
                                                     std::shared_ptr<SleepSource> sleeps);

} // namespace cleanupRepair
} // namespace tolvane
