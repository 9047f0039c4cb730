/*
 * Checks the second cleanup pass that tries to repair a rejected polish: whether the rejection can
 * be repaired, how much time is left, what the request carries, how the call races its deadline
 * and how the attempt is judged and billed. A race ends as a result, a timeout or a failure, and
 * resolve turns that attempt into an outcome with its pass count and costs. The races run on
 * virtual time, so their deadlines pass without real waiting.
 */
#include "dictation/CleanupRepair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/Cancellation.h"
#include "support/VirtualTime.h"
#include "dictation/PolishRoadProvider.h"

namespace tolvane {
namespace {

using namespace cleanupRepair;
using namespace std::chrono_literals;
using testing::PolishRoadProvider;
using testing::VirtualTime;
using Kind = CleanupSecondPassAttempt::Kind;

TEST(CompactRepair, TheForegroundBudgetIsWhatRemainsOf3200MillisecondsAndNeedsAtLeast650) {
    struct Row {
        double firstPass;
        std::optional<std::chrono::milliseconds> budget;
    };
    // The budget is 3200 minus the first pass, cut to whole milliseconds: 1000.7 leaves 2199.3, so
    // 2199. The minimum is applied before the cut or after it with the same effect: 2550.5 leaves
    // 649.5 and gets no repair. A negative time counts as 0, so the budget never grows past 3200.
    const std::vector<Row> rows{{2550, 650ms}, {2600, std::nullopt}, {2550.5, std::nullopt}, {0, 3200ms},
                                {-40, 3200ms}, {1000.7, 2199ms},     {5000, std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(foregroundBudget(row.firstPass), row.budget) << row.firstPass;
}

TEST(CompactRepair, TheBackgroundBudgetIsTheSwapWindowShortenedOnlyByANegativeFirstPass) {
    struct Row {
        double firstPass;
        std::optional<std::chrono::milliseconds> budget;
    };
    // A long first pass takes nothing away here: 2900 still gets the full 1200. Only a negative
    // time is added, so -100 gives 1100, and -551 gives 649, which is under the minimum of 650.
    const std::vector<Row> rows{{0, 1200ms}, {2900, 1200ms}, {-100, 1100ms}, {-551, std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(backgroundBudget(row.firstPass), row.budget) << row.firstPass;
}

TEST(CompactRepair, OnlyMeaningCategoriesOfTextsUpTo8000CharactersAreRepaired) {
    const std::string limit(8000, 'a');
    EXPECT_TRUE(isRepairable(RejectCategory::wording, limit));
    EXPECT_TRUE(isRepairable(RejectCategory::length, "short"));
    // The limit itself is still allowed; one more character is refused even for a category that
    // can be repaired.
    EXPECT_FALSE(isRepairable(RejectCategory::wording, limit + "a"));
    EXPECT_FALSE(isRepairable(RejectCategory::numeric, "short"));
    EXPECT_FALSE(isRepairable(RejectCategory::learnedCorrection, "short"));
    EXPECT_FALSE(isRepairable(std::nullopt, "short"));
}

TEST(CompactRepair, ALearnedReplacementSeenTwiceMustSurviveTwice) {
    LearnedCorrectionRule rule;
    rule.source = "Kristen";
    rule.replacement = "Kirsten";
    // The possessive counts as an occurrence, so this text holds the replacement twice.
    const std::string faithful = "Ask Kirsten and then Kirsten's manager.";
    EXPECT_FALSE(keepsLearnedCorrections(faithful, "Ask Kirsten and then her manager.", {rule}));
    // Case is ignored when counting, so "kirsten" and "Kirsten's" make the two that are needed. A
    // faithful text without the replacement demands nothing.
    EXPECT_TRUE(keepsLearnedCorrections(faithful, "Ask kirsten, then Kirsten's manager.", {rule}));
    EXPECT_TRUE(keepsLearnedCorrections("No name here.", "Nothing.", {rule}));

    const auto judgement = judge(faithful, "Ask Kirsten and then her manager.", CleanupLevel::high, {rule},
                                 *ContinuousClockSource::system());
    // The tag can reject a text whose verdict is accepted, because learned corrections are checked
    // on top of it. A text the verdict turns down itself may carry another tag, so the tag is
    // compared only here.
    if (judgement.verdict.accepted) {
        EXPECT_EQ(judgement.tag.tag, "rejected:learnedCorrection");
        EXPECT_EQ(judgement.tag.category, RejectCategory::learnedCorrection);
    }
}

TEST(CompactRepair, TheRepairRequestCarriesNoContextAndNoDictionary) {
    const auto request = repairRequest("faithful", CleanupLevel::ultra, WritingStyle::personal, std::nullopt,
                                       "candidate", "a number changed");
    EXPECT_EQ(request.transcript, "faithful");
    EXPECT_EQ(request.level, CleanupLevel::ultra);
    EXPECT_EQ(request.context, DictationContext{});
    EXPECT_TRUE(request.dictionaryRules.empty());
    // This must stop the test on null, since the next line dereferences the pointer.
    ASSERT_NE(request.operation.repairCommand(), nullptr);
    EXPECT_EQ(*request.operation.repairCommand(), (CleanupRepairCommand{"faithful", "candidate", "a number changed"}));
}

TEST(CompactRepair, ResolutionsBookWhatTheRaceGave) {
    const std::string faithful = "We need 5 chairs for the meeting.";
    const CleanupResult first = testing::cleanupResult("We need chairs.");
    const auto& clock = *ContinuousClockSource::system();

    // The second call never reported back, so only the first result is billed, the pass count
    // stays 1 and the lost call's tokens go in as an estimate.
    const auto timedOut = resolve(CleanupSecondPassAttempt{Kind::timedOut, std::nullopt}, first, "cloud.fast-primary",
                                  faithful, CleanupLevel::ultra, {}, 1200, clock);
    EXPECT_EQ(timedOut.outcome, "repair:providerFallback");
    EXPECT_EQ(timedOut.passCount, 1);
    EXPECT_EQ(timedOut.billedResults, std::vector<CleanupResult>{first});
    // Estimated over the faithful text followed by the rejected candidate.
    const auto estimate = cleanupAccounting::estimateUnreportedCleanup("cloud.fast-primary", faithful + first.text, 0);
    EXPECT_EQ(timedOut.unreportedInputTokensEstimate, estimate.inputTokens);
    EXPECT_EQ(timedOut.unreportedOutputTokensEstimate, estimate.outputTokens);

    // The repaired text equals the faithful one, so it passes the checks. Both calls reported, so
    // both are billed and no estimate is added.
    const CleanupResult good = testing::cleanupResult(faithful, "cloud.fast-primary", 30, 10);
    const auto accepted = resolve(CleanupSecondPassAttempt{Kind::result, good}, first, "cloud.fast-primary", faithful,
                                  CleanupLevel::ultra, {}, 400, clock);
    EXPECT_EQ(accepted.outcome, "accepted:repair");
    EXPECT_EQ(accepted.acceptedResult, good);
    EXPECT_EQ(accepted.passCount, 2);
    EXPECT_EQ(accepted.billedResults, (std::vector<CleanupResult>{first, good}));
    EXPECT_FALSE(accepted.unreportedInputTokensEstimate);

    // Changing 5 to 6 is a numeric rejection. The call did answer, so it still counts as a second
    // pass.
    const CleanupResult wrong = testing::cleanupResult("We need 6 chairs for the meeting.");
    const auto rejected = resolve(CleanupSecondPassAttempt{Kind::result, wrong}, first, "cloud.fast-primary", faithful,
                                  CleanupLevel::ultra, {}, 400, clock);
    EXPECT_EQ(rejected.outcome, "repair:rejected:numeric");
    EXPECT_EQ(rejected.rejectCategory, RejectCategory::numeric);
    EXPECT_FALSE(rejected.acceptedResult);
    EXPECT_EQ(rejected.passCount, 2);
}

// Sleeps come from the virtual clock, so a deadline fires only when a test moves time on or runs
// the race to its end.
class SecondPassRace : public ::testing::Test {
protected:
    VirtualTime time;
    std::shared_ptr<PolishRoadProvider> provider = std::make_shared<PolishRoadProvider>();

    QCoro::Task<CleanupSecondPassAttempt> race(std::chrono::milliseconds budget) {
        return raceSecondPass(provider, CleanupRequest{}, budget, time.sleeps);
    }
};

TEST_F(SecondPassRace, AnAnswerWithinTheBudgetIsTheAttempt) {
    Resolution<void> answer;
    provider->thenHeld(answer, "repaired");
    // The race starts before time moves, so the answer at 649 ms comes one millisecond ahead of
    // the deadline.
    auto running = race(650ms);
    time.advance(649ms);
    answer.resolve();
    const auto attempt = time.run(std::move(running));
    EXPECT_EQ(attempt.kind, Kind::result);
    EXPECT_EQ(attempt.result->text, "repaired");
}

TEST_F(SecondPassRace, TheDeadlineWinsOverAHungCallAndALateAnswerIsIgnored) {
    Resolution<void> answer;
    provider->thenHeld(answer, "too late");
    const auto attempt = time.run(race(650ms));
    EXPECT_EQ(attempt.kind, Kind::timedOut);
    EXPECT_FALSE(attempt.result);
    // The attempt is already decided; answering now lets the held call finish while the objects it
    // uses still exist.
    answer.resolve();
    VirtualTime::settle();
}

TEST_F(SecondPassRace, AFailingCallEndsTheRaceAtOnce) {
    provider->thenError();
    // The failure is reported as its own kind, distinct from a timeout, without using up the 3200
    // ms.
    const auto attempt = time.run(race(3200ms));
    EXPECT_EQ(attempt.kind, Kind::failed);
    // No deadline is left behind to fire into a later dictation.
    VirtualTime::settle();
    EXPECT_EQ(time.sleeps->pendingSleeps(), 0u);
}

TEST(AbandonableCleanup, AHungProviderIsLeftBehindWhenTheSessionStops) {
    auto provider = std::make_shared<PolishRoadProvider>();
    Resolution<void> never;
    provider->thenHeld(never, "never");
    std::stop_source session;
    VirtualTime time;
    auto waiting = cleanupAbandonable(provider, CleanupRequest{}, session.get_token());
    // Five seconds without an answer do not end this wait; the session's stop does, and it
    // surfaces as a CancellationError although the provider is still held.
    time.advance(5000ms);
    session.request_stop();
    EXPECT_THROW(time.run(std::move(waiting)), CancellationError);
    never.resolve();
    VirtualTime::settle();
}

} // namespace
} // namespace tolvane
