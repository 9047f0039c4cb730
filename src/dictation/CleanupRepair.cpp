/*
 * Judges a cleanup result against the faithful text and, if it was rejected for a repairable
 * reason, supports one second call within a time budget. The parts fit together in order: judge
 * gives the verdict, isRepairable and a budget function decide whether to go on, repairRequest
 * builds the call, raceSecondPass runs it against a deadline, and resolve turns the attempt into a
 * resolution for the ledger. The provider runs in its own task and shares a Resolution with the
 * waiting side, so a hung call does not hold up the caller.
 */
#include "dictation/CleanupRepair.h"

#include <cmath>
#include <exception>
#include <utility>

#include "base/Enum.h"
#include "base/Text.h"
#include "base/async/Resolution.h"
#include "base/async/TaskHandle.h"
#include "polish/TextNormalization.h"

namespace tolvane::cleanupRepair {

namespace {

bool isRepairableCategory(RejectCategory category) {
    switch (category) {
    case RejectCategory::length:
    case RejectCategory::modality:
    case RejectCategory::attribution:
    case RejectCategory::relationship:
    case RejectCategory::wording:
        return true;
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> budgetIfWorthIt(double budget) {
    // Exactly 650 ms is still enough; 649.9 ms is not. The finite check also protects the integer
    // conversion below, which is undefined for NaN or infinity.
    if (!std::isfinite(budget) || budget < minimumBudgetMilliseconds)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(budget)));
}

// Static with parameters by value: the task's frame owns what the call needs.
QCoro::Task<void> callInto(std::shared_ptr<CleanupProvider> provider, CleanupRequest request,
                           Resolution<CleanupResult> outcome) {
    try {
        CleanupResult result = co_await provider->cleanup(std::move(request));
        outcome.resolve(std::move(result));
    } catch (...) {
        // The failure is handed to the waiting side through the outcome instead of ending inside
        // this task.
        outcome.reject(std::current_exception());
    }
}

QCoro::Task<void> attemptInto(std::shared_ptr<CleanupProvider> provider, CleanupRequest request,
                              Resolution<CleanupSecondPassAttempt> race) {
    CleanupSecondPassAttempt attempt;
    try {
        CleanupResult result = co_await provider->cleanup(std::move(request));
        attempt.kind = CleanupSecondPassAttempt::Kind::result;
        attempt.result = std::move(result);
    } catch (...) {
        // Unlike callInto, a failure becomes an ordinary attempt, so the race is settled on this
        // path too and the exception itself is dropped.
        attempt.kind = CleanupSecondPassAttempt::Kind::failed;
    }
    race.resolve(std::move(attempt));
}

QCoro::Task<void> deadlineInto(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds budget,
                               Resolution<CleanupSecondPassAttempt> race, std::stop_token token) {
    try {
        co_await sleeps->sleepFor(budget, token);
    } catch (...) {
        co_return; // stopped: the call answered first
    }
    CleanupSecondPassAttempt timedOut;
    timedOut.kind = CleanupSecondPassAttempt::Kind::timedOut;
    race.resolve(std::move(timedOut));
}

} // namespace

bool keepsLearnedCorrections(std::string_view faithfulText, std::string_view output,
                             const std::vector<LearnedCorrectionRule>& protectedRules) {
    for (const auto& rule : protectedRules) {
        const int inFaithful = TextNormalization::phraseOccurrenceCount(rule.replacement, faithfulText);
        // A replacement that the faithful text lacks asks nothing of the output. If it occurs
        // twice there, one occurrence in the output fails the check, while three pass.
        if (inFaithful < 1)
            continue;
        if (TextNormalization::phraseOccurrenceCount(rule.replacement, output) < inFaithful)
            return false;
    }
    return true;
}

CleanupJudgement judge(std::string_view faithfulText, std::string_view output, CleanupLevel level,
                       const std::vector<LearnedCorrectionRule>& protectedRules, const ContinuousClockSource& clock) {
    CleanupJudgement judgement;
    const auto started = clock.now();
    judgement.verdict = OutputValidator::validateCleanup(faithfulText, output, level);
    // The clock is read before the learned corrections are checked, so the figure covers the
    // validator alone.
    judgement.validationMilliseconds = millisecondsBetween(started, clock.now());
    auto category = judgement.verdict.category;
    // A rejection without a category is tagged as relationship, which isRepairableCategory
    // accepts. The verdict keeps its empty category; only the tag sees the substitute.
    if (!judgement.verdict.accepted && !category)
        category = RejectCategory::relationship;
    judgement.tag = outcomeTag(judgement.verdict.accepted, category,
                               keepsLearnedCorrections(faithfulText, output, protectedRules));
    return judgement;
}

bool isRepairable(std::optional<RejectCategory> category, std::string_view faithfulText) {
    // The category is tested first, so the text is counted only when a repair is possible at all.
    // A text of exactly 8,000 characters still qualifies.
    return category && isRepairableCategory(*category) && text::graphemeCount(faithfulText) <= maximumRepairCharacters;
}

std::string failedLock(const ValidationOutcome& verdict) {
    if (verdict.reason)
        return *verdict.reason;
    // With neither a reason nor a category the lock is an empty string.
    return verdict.category ? rawString(*verdict.category) : std::string();
}

std::optional<std::chrono::milliseconds> foregroundBudget(double firstPassMilliseconds) {
    // A first pass of 2,000 ms leaves 1,200 ms. One of 2,550 ms leaves just the minimum of 650,
    // and one of 2,600 ms leaves 600, so there is no repair. A negative figure is not subtracted,
    // as that would lengthen the budget beyond 3,200 ms.
    const double budget =
        firstPassMilliseconds >= 0 ? foregroundBudgetMilliseconds - firstPassMilliseconds : foregroundBudgetMilliseconds;
    return budgetIfWorthIt(budget);
}

std::optional<std::chrono::milliseconds> backgroundBudget(double blockingFirstPassMilliseconds) {
    // A figure of -300 gives 900 ms, and -600 gives 600 ms, which is under the minimum. Zero or
    // more leaves the full 1,200 ms.
    const double budget = blockingFirstPassMilliseconds < 0
                              ? backgroundBudgetMilliseconds + blockingFirstPassMilliseconds
                              : backgroundBudgetMilliseconds;
    return budgetIfWorthIt(budget);
}

CleanupRequest repairRequest(const std::string& faithfulText, CleanupLevel level, WritingStyle style,
                             const std::optional<WritingProfile>& profile, const std::string& rejectedCandidate,
                             const std::string& lock) {
    CleanupRequest request;
    request.transcript = faithfulText;
    request.level = level;
    request.style = style;
    request.writingProfile = profile;
    // The faithful text travels twice, as the transcript and inside the command next to the
    // candidate it is compared with.
    request.operation = CleanupOperation::repair(CleanupRepairCommand{faithfulText, rejectedCandidate, lock});
    return request;
}

CleanupRepairResolution skipped(const CleanupResult& firstResult) {
    CleanupRepairResolution resolution;
    // The first call was still made, so it stays on the bill. The defaults say the rest: one pass,
    // no time spent and no accepted result.
    resolution.billedResults = {firstResult};
    resolution.outcome = "repair:skipped:budget";
    return resolution;
}

CleanupRepairResolution resolve(const CleanupSecondPassAttempt& attempt, const CleanupResult& firstResult,
                                const std::string& repairModelID, const std::string& faithfulText, CleanupLevel level,
                                const std::vector<LearnedCorrectionRule>& protectedRules,
                                double durationMilliseconds, const ContinuousClockSource& clock) {
    CleanupRepairResolution resolution;
    resolution.billedResults = {firstResult};
    resolution.durationMilliseconds = durationMilliseconds;
    // A failed or timed-out call has no usage to report, so an estimate stands in for it. The
    // estimate counts the faithful text and the rejected text together, because the repair request
    // carries both. passCount stays at 1 on this path.
    if (attempt.kind != CleanupSecondPassAttempt::Kind::result || !attempt.result) {
        const auto estimate = cleanupAccounting::estimateUnreportedCleanup(
            repairModelID, faithfulText + firstResult.text, 0);
        resolution.outcome = "repair:providerFallback";
        resolution.unreportedInputTokensEstimate = estimate.inputTokens;
        resolution.unreportedOutputTokensEstimate = estimate.outputTokens;
        resolution.unreportedCostEstimateUSD = estimate.costUSD;
        return resolution;
    }
    const CleanupResult& repaired = *attempt.result;
    const auto judgement = judge(faithfulText, repaired.text, level, protectedRules, clock);
    resolution.validationMilliseconds = judgement.validationMilliseconds;
    // The repair is billed before its verdict is looked at, since a rejected answer was also paid
    // for. The first result stays in front, so callers can skip it by position.
    resolution.billedResults.push_back(repaired);
    resolution.passCount = 2;
    if (judgement.tag.accepted) {
        resolution.acceptedResult = repaired;
        resolution.outcome = "accepted:repair";
    } else {
        // The prefix marks the rejection as coming from the second pass. acceptedResult stays
        // empty, which tells the caller that there is no repaired text to use.
        resolution.outcome = "repair:" + judgement.tag.tag;
        resolution.rejectCategory = judgement.tag.category;
    }
    return resolution;
}

void addEstimates(CleanupLedger ledger, const CleanupRepairResolution& resolution) {
    cleanupAccounting::addUnreportedEstimate(ledger, resolution.unreportedInputTokensEstimate,
                                             resolution.unreportedOutputTokensEstimate,
                                             resolution.unreportedCostEstimateUSD);
}

QCoro::Task<CleanupResult> cleanupAbandonable(std::shared_ptr<CleanupProvider> provider, CleanupRequest request,
                                              std::stop_token token) {
    Resolution<CleanupResult> outcome;
    auto call = TaskHandle::start(
        [provider, request, outcome](std::stop_token) { return callInto(provider, request, outcome); },
        "cleanup call");
    // Only the call's task keeps a producer now, so a call that ends without settling cannot
    // leave this wait hanging.
    auto waiting = outcome.value(std::move(token));
    // The wait must be taken from the old outcome before this replaces it; the other way round, it
    // would wait on a Resolution that no task settles.
    outcome = Resolution<CleanupResult>();
    CleanupResult result = co_await std::move(waiting);
    co_return result;
}

QCoro::Task<CleanupSecondPassAttempt> raceSecondPass(std::shared_ptr<CleanupProvider> provider,
                                                     CleanupRequest request, std::chrono::milliseconds budget,
                                                     std::shared_ptr<SleepSource> sleeps) {
    // Both tasks get a copy of this one Resolution, and the first to settle it decides the
    // attempt.
    Resolution<CleanupSecondPassAttempt> race;
    auto call = TaskHandle::start(
        [provider, request, race](std::stop_token) { return attemptInto(provider, request, race); },
        "cleanup repair call");
    auto deadline = TaskHandle::start(
        [sleeps, budget, race](std::stop_token token) { return deadlineInto(sleeps, budget, race, token); },
        "cleanup repair deadline");
    auto waiting = race.value();
    race = Resolution<CleanupSecondPassAttempt>();
    CleanupSecondPassAttempt attempt = co_await std::move(waiting);
    // The call has no way to be interrupted; a late answer settles nothing and is dropped.
    call.cancel();
    // Without this, the deadline would sleep out its whole budget after an early answer.
    deadline.cancel();
    co_return attempt;
}

} // namespace tolvane::cleanupRepair
