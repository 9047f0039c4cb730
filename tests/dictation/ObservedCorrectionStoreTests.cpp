/*
 * Drives an ObservedCorrectionStore over a LocalStore opened in a temporary folder and checks how
 * repeated corrections turn into rules. The fixture's record() steps a manual clock and submits
 * one correction, and rules() reads back what was persisted, so a test can compare the returned
 * outcome with the stored row. The cases cover how sightings are counted and raise confidence,
 * what makes them count apart, what keeps a rule switched off, and that overlapping calls lose no
 * count.
 */
#include "dictation/ObservedCorrectionStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "storage/LocalStore.h"
#include "support/EventLoop.h"
#include "support/FakeSecretStore.h"

namespace tolvane {
namespace {

using testing::runTask;
using Kind = ObservedCorrectionMutationOutcome::Kind;

const Date storeEpoch = dateFromSecondsSince1970(1'750'000'000.0);

// Both context lists have a default, so two calls with the same words also share their context and
// count as the same correction unless a test passes other neighbours.
PersonalizationSuggestion fix(std::string source, std::string replacement, std::vector<std::string> left = {"call"},
                              std::vector<std::string> right = {"today"}) {
    return PersonalizationSuggestion{std::move(source), std::move(replacement),
                                     LearnedCorrectionContext{std::move(left), std::move(right)}};
}

// The observed-correction store over a real database file.
class ObservedCorrectionStoreTest : public ::testing::Test {
protected:
    // Members are initialized in this order: the store's initializer reads the folder and the
    // clock, and corrections takes the finished store. Moving store above either of them would
    // make it read a member that does not exist yet.
    QTemporaryDir dir;
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(storeEpoch);
    std::shared_ptr<LocalStore> store = [this] {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = std::make_shared<testing::FakeSecretStore>();
        options.keyService = "tolvane.tests";
        options.clock = clock;
        return std::shared_ptr<LocalStore>(LocalStore::open(options));
    }();
    ObservedCorrectionStore corrections{store};

    ObservedCorrectionMutationOutcome record(const PersonalizationSuggestion& suggestion,
                                             const std::string& bundle = "org.example.mail",
                                             std::vector<Uuid> applied = {}) {
        // The clock moves before the call, so the first correction of a test is stamped one second
        // after storeEpoch; the createdAt check below counts on that.
        clock->advance(std::chrono::seconds(1));
        return runTask(corrections.recordCorrection(suggestion, bundle, std::move(applied)));
    }
    std::vector<LearnedCorrectionRule> rules() { return store->library().personalizationRules(5000); }
};

TEST_F(ObservedCorrectionStoreTest, TheThirdSightingEnablesTheRuleOnceAndLaterOnesHoldConfidence) {
    struct Step {
        bool enabled;
        double confidence;
        bool newlyEnabled;
    };
    // Confidence starts at 0.55 and gains 0.18 per repeat: 0.73, then 0.91. A fourth step would
    // give 1.09, so it is held at 0.95. Only the third sighting reports the rule as newly enabled.
    const std::vector<Step> steps{{false, 0.55, false}, {false, 0.73, false}, {true, 0.91, true}, {true, 0.95, false},
                                  {true, 0.95, false}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto outcome = record(fix("Kristen", "Kirsten"));
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(outcome.kind, Kind::learned);
        EXPECT_EQ(outcome.rule.isEnabled, steps[i].enabled);
        EXPECT_NEAR(outcome.rule.confidence, steps[i].confidence, 1e-9);
        EXPECT_EQ(outcome.rule.confirmationCount, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(outcome.wasNewlyEnabled, steps[i].newlyEnabled);
    }
    const auto stored = rules();
    // Five sightings share one row, and its createdAt stays that of the first although the clock
    // has moved on to five seconds.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].source, "Kristen");
    EXPECT_EQ(stored[0].replacement, "Kirsten");
    EXPECT_EQ(stored[0].origin, LearnedCorrectionOrigin::observed);
    EXPECT_EQ(stored[0].targetBundleIdentifier, "org.example.mail");
    EXPECT_EQ(stored[0].createdAt, storeEpoch + std::chrono::seconds(1));
}

TEST_F(ObservedCorrectionStoreTest, AnotherApplicationOrAnotherSentenceCountsSeparately) {
    record(fix("Kristen", "Kirsten"));
    record(fix("Kristen", "Kirsten"));
    EXPECT_EQ(record(fix("Kristen", "Kirsten"), "org.example.chat").rule.confirmationCount, 1);
    EXPECT_EQ(record(fix("Kristen", "Kirsten", {"email"}, {"now"})).rule.confirmationCount, 1);
    // Case and diacritics of the words do not make a new correction.
    const auto third = record(fix(" KRISTÉN ", "kirsten"));
    // Two earlier sightings plus this one: the padded, upper-case, accented source found the first
    // row, and the other application and the other sentence added nothing to it.
    EXPECT_EQ(third.rule.confirmationCount, 3);
    EXPECT_TRUE(third.wasNewlyEnabled);
    EXPECT_EQ(rules().size(), 3u);
}

TEST_F(ObservedCorrectionStoreTest, TwoCompetingFixesConfirmedTwiceKeepEachOtherOff) {
    // The fixes alternate, so each already has two confirmations when its rival gets a third.
    for (int i = 0; i < 2; ++i) {
        record(fix("Jon", "John"));
        record(fix("Jon", "Joan"));
    }
    const auto john = record(fix("Jon", "John"));
    const auto joan = record(fix("Jon", "Joan"));
    EXPECT_EQ(john.rule.confirmationCount, 3);
    EXPECT_FALSE(john.rule.isEnabled);
    EXPECT_FALSE(john.wasNewlyEnabled);
    EXPECT_FALSE(joan.rule.isEnabled);
}

TEST_F(ObservedCorrectionStoreTest, ChangingAnAppliedRuleBackPausesItAndBlocksRelearning) {
    std::optional<LearnedCorrectionRule> learned;
    for (int i = 0; i < 3; ++i)
        learned = record(fix("Kristen", "Kirsten")).rule;
    ASSERT_TRUE(learned->isEnabled);

    // Each reversal costs 0.35 of confidence, never below 0.2.
    const std::vector<double> confidences{0.56, 0.21, 0.2};
    // From 0.91 after three sightings: 0.91 - 0.35 = 0.56, then 0.21, and the next step would fall
    // to -0.14, so the floor of 0.2 applies.
    for (double expected : confidences) {
        // A reversal is the learned pair swapped, with the rule's id among those applied. The
        // outcome carries the rule that was turned back, not a new one for the swapped pair.
        const auto outcome = record(fix("Kirsten", "Kristen"), "org.example.mail", {learned->id});
        ASSERT_EQ(outcome.kind, Kind::reversed);
        EXPECT_FALSE(outcome.rule.isEnabled);
        EXPECT_NEAR(outcome.rule.confidence, expected, 1e-9);
    }
    // This is the fourth confirmation, past the count that enables a rule, yet the three reversals
    // keep it off.
    const auto again = record(fix("Kristen", "Kirsten"));
    EXPECT_EQ(again.rule.id, learned->id);
    EXPECT_EQ(again.rule.negativeFeedbackCount, 3);
    EXPECT_FALSE(again.rule.isEnabled);
    EXPECT_FALSE(again.wasNewlyEnabled);
}

TEST_F(ObservedCorrectionStoreTest, RulesTheUserMadeOrReviewedKeepTheirState) {
    // This rule is the exact opposite of the fix recorded next, as in a reversal; what differs is
    // its manual origin.
    LearnedCorrectionRule manual;
    manual.id = Uuid::random();
    manual.source = "Kirsten";
    manual.replacement = "Kristen";
    manual.origin = LearnedCorrectionOrigin::manual;
    manual.isEnabled = true;
    manual.createdAt = manual.updatedAt = storeEpoch;
    store->library().savePersonalizationRule(manual);

    // Not observed: applying and turning it back is no reversal of ours.
    EXPECT_EQ(record(fix("Kristen", "Kirsten"), "org.example.mail", {manual.id}).kind, Kind::learned);

    // The first sighting creates the rule, which is then saved back as reviewed and off. Two more
    // bring it to three, where a rule without that mark would turn on.
    auto reviewed = record(fix("Jon", "John")).rule;
    reviewed.manuallyReviewed = true;
    reviewed.isEnabled = false;
    store->library().savePersonalizationRule(reviewed);
    record(fix("Jon", "John"));
    const auto third = record(fix("Jon", "John"));
    EXPECT_FALSE(third.rule.isEnabled);
    EXPECT_FALSE(third.wasNewlyEnabled);
    EXPECT_EQ(third.rule.manuallyReviewed, true);
    for (const auto& rule : rules()) {
        if (rule.id == manual.id) {
            EXPECT_TRUE(rule.isEnabled);
            EXPECT_EQ(rule.replacement, manual.replacement);
            EXPECT_EQ(rule.negativeFeedbackCount, 0);
            // The clock moved with each record(), so an unchanged updatedAt shows that the manual
            // rule was not even rewritten.
            EXPECT_EQ(rule.updatedAt, manual.updatedAt);
        }
    }
}

TEST_F(ObservedCorrectionStoreTest, ConcurrentObservationsNeverLoseAConfirmation) {
    // These calls bypass record(), which would finish each one before the next; here all four
    // exist before the first is run to its end.
    std::vector<QCoro::Task<ObservedCorrectionMutationOutcome>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(corrections.recordCorrection(fix("Kristen", "Kirsten"), "org.example.mail", {}));
    for (auto& task : running)
        runTask(std::move(task));
    const auto stored = rules();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].confirmationCount, 4);
}

} // namespace
} // namespace tolvane
