/*
 * Runs the onboarding flow against preferences that are written to disk and a clock the tests move
 * by hand. The fixture builds a coordinator from freshly opened preferences, so calling its
 * factory again acts as a new launch. Most trials take the same path: enter the typing stage,
 * type, let time pass, finish, then hand over a dictation that is compared with the typing. Stage
 * changes are checked both in the coordinator and in the stored step, and the table of stored
 * states checks how a launch reads that step back.
 */
#include <QJsonArray>
#include <QSignalSpy>

#include <cmath>

#include "PreferencesFixture.h"
#include "app/OnboardingCoordinator.h"

namespace tolvane::testing {
namespace {

using Stage = OnboardingStage;

class Onboarding : public PreferencesFixture {
protected:
    // Acts as an app launch. The previous coordinator is destroyed before open() runs again, so
    // two never exist at once. A reference returned by an earlier call dangles after this one.
    OnboardingCoordinator& coordinator() {
        onboarding.reset();
        onboarding = std::make_unique<OnboardingCoordinator>(open(), clock->now());
        return *onboarding;
    }
    // Typing the given text over `seconds`, then finishing.
    bool typeFor(OnboardingCoordinator& c, const std::string& typed, double seconds) {
        // The stage has to be set first, because text that arrives outside the typing stage is
        // dropped.
        c.setStage(Stage::typing);
        c.updateTypedText(typed, clock->now());
        // A count of seconds held as a double does not convert implicitly to whole nanoseconds,
        // hence the cast. Moving the clock between the text and the finish is what gives the
        // attempt its duration.
        clock->advance(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        return c.finishTyping(baseline, clock->now());
    }
    // Stamped with the current clock and a new id, so it counts as a take made during the speaking
    // step unless a test changes those fields. Only the raw text is filled in; the final text is
    // left for the test to set.
    DictationResult dictation(std::string raw, double audioSeconds) {
        DictationResult result;
        result.id = Uuid::random();
        result.createdAt = clock->now();
        result.rawText = std::move(raw);
        result.audioDurationSeconds = audioSeconds;
        result.speechModelID = "apple.speech-transcriber";
        result.cleanupModelID = "deterministic.local";
        return result;
    }
    // The coordinator was built from what open() returned, so it has to go before the base class
    // takes its own state down.
    void TearDown() override {
        onboarding.reset();
        PreferencesFixture::TearDown();
    }

    std::unique_ptr<OnboardingCoordinator> onboarding;
    // Stands for the newest result at the moment typing ended. A dictation with this id was there
    // before the trial and must not be taken for it.
    Uuid baseline = Uuid::random();
};

// Builds text with an exact word count, so rates can be worked out by hand: words(3) is "word word
// word" and words(0) is empty.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " word" : "word");
    return text;
}

TEST_F(Onboarding, AFreshInstallationPresentsWelcomeAndRecordsTheStartOnce) {
    OnboardingCoordinator& c = coordinator();
    EXPECT_TRUE(c.isPresented());
    EXPECT_EQ(c.stage(), Stage::welcome);
    const Date first = clock->now();
    EXPECT_EQ(preferences->onboardingStartedAt(), first);
    // Moves the clock so that a second launch that wrote the start again would leave a different
    // time.
    clock->advance(std::chrono::hours(1));
    coordinator();
    EXPECT_EQ(preferences->onboardingStartedAt(), first);
    // Reads the file as well, since the start has to survive on disk and not just in the open
    // preferences.
    EXPECT_EQ(onDisk().value("onboardingStartedAt").toObject().value("date").toDouble(), 1'800'000'000.0);
}

// Whatever the file holds, the coordinator starts at a real step.
struct RestoreRow {
    // The whole preferences file as JSON, put in place before the coordinator is built.
    const char* stored;
    bool presented;
    Stage stage;
};

class Restore : public Onboarding, public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(Restore, AnyStoredStateRestoresSafely) {
    // Must come before coordinator(), which decides the stage while it is being constructed.
    store(GetParam().stored);
    OnboardingCoordinator& c = coordinator();
    EXPECT_EQ(c.isPresented(), GetParam().presented);
    EXPECT_EQ(c.stage(), GetParam().stage);
    // Neither the comparison nor the typed text comes back after a launch, whatever step was
    // stored.
    EXPECT_EQ(c.comparison(), std::nullopt);
    EXPECT_EQ(c.typedText(), "");
}

// Steps 6, 7 and 8 go back to typing, because the later stages build on a typing trial that is not
// restored. Fractions are cut, so 4.9 gives step 4, while 42, -1, 1e99 and values that are not
// numbers fall back to welcome. A completed version of 3 or 99 hides the flow and the stored step
// is then ignored. The string "3" still counts as completed, but -7 and the array [3] do not.
INSTANTIATE_TEST_SUITE_P(
    Onboarding, Restore,
    ::testing::Values(
        RestoreRow{R"({"onboardingLastStep":7})", true, Stage::typing},
        RestoreRow{R"({"onboardingLastStep":8})", true, Stage::typing},
        RestoreRow{R"({"onboardingLastStep":6})", true, Stage::typing},
        RestoreRow{R"({"onboardingLastStep":4})", true, Stage::configuration},
        RestoreRow{R"({"onboardingLastStep":42})", true, Stage::welcome},
        RestoreRow{R"({"onboardingLastStep":-1})", true, Stage::welcome},
        RestoreRow{R"({"onboardingLastStep":"banana"})", true, Stage::welcome},
        RestoreRow{R"({"onboardingLastStep":4.9})", true, Stage::configuration},
        RestoreRow{R"({"onboardingLastStep":1e99})", true, Stage::welcome},
        RestoreRow{R"({"onboardingLastStep":{"date":5}})", true, Stage::welcome},
        RestoreRow{R"({"onboardingCompletedVersion":3,"onboardingLastStep":5})", false, Stage::welcome},
        RestoreRow{R"({"onboardingCompletedVersion":99})", false, Stage::welcome},
        RestoreRow{R"({"onboardingCompletedVersion":-7,"onboardingLastStep":2})", true, Stage::permissions},
        RestoreRow{R"({"onboardingCompletedVersion":"3"})", false, Stage::welcome},
        RestoreRow{R"({"onboardingCompletedVersion":[3],"onboardingStartedAt":"yesterday"})", true,
                   Stage::welcome}));

TEST_F(Onboarding, ChaptersListTheirStages) {
    EXPECT_EQ(stagesOf(OnboardingChapter::start), (std::vector<Stage>{Stage::welcome, Stage::interview}));
    EXPECT_EQ(stagesOf(OnboardingChapter::access), std::vector<Stage>{Stage::permissions});
    EXPECT_EQ(stagesOf(OnboardingChapter::setUp),
              (std::vector<Stage>{Stage::shortcutPractice, Stage::configuration}));
    EXPECT_EQ(stagesOf(OnboardingChapter::learn),
              (std::vector<Stage>{Stage::typing, Stage::speaking, Stage::results, Stage::dashboard}));
    // The stages number from 0 to 8 and the chapters from 0 to 3, so 9 and 4 are the first values
    // past each end and must give nothing rather than an invalid enum value.
    EXPECT_EQ(onboardingStage(9), std::nullopt);
    EXPECT_EQ(onboardingChapter(4), std::nullopt);
}

TEST_F(Onboarding, TheTypingClockStartsAtTheFirstVisibleCharacter) {
    OnboardingCoordinator& c = coordinator();
    c.updateTypedText("ignored outside typing", clock->now());
    EXPECT_EQ(c.typedText(), "");
    c.setStage(Stage::typing);
    // Blank text is accepted but leaves the clock unset, so a pause before the first word costs
    // the user no speed.
    c.updateTypedText("  \n", clock->now());
    EXPECT_EQ(c.typingStartedAt(), std::nullopt);
    clock->advance(std::chrono::seconds(2));
    const Date firstCharacter = clock->now();
    c.updateTypedText("  P", clock->now());
    clock->advance(std::chrono::seconds(2));
    // A later edit must not move the start, or the duration would cover just the time since the
    // last keystroke.
    c.updateTypedText("  Pl", clock->now());
    EXPECT_EQ(c.typingStartedAt(), firstCharacter);
}

TEST_F(Onboarding, FinishingTyping) {
    OnboardingCoordinator& c = coordinator();
    // Two words are too few for a trial. The refusal leaves the stage and the duration as they
    // were, so the user can go on typing.
    EXPECT_FALSE(typeFor(c, "two words", 5));
    EXPECT_EQ(c.stage(), Stage::typing);
    EXPECT_EQ(c.typingDurationSeconds(), std::nullopt);

    // Clears the refused attempt so that its 5 seconds cannot count towards the next one.
    c.resetPractice();
    EXPECT_TRUE(typeFor(c, words(6), 0.1));
    // The 0.1 seconds are raised to the floor of 0.25, which keeps the words-per-minute division
    // away from zero.
    EXPECT_EQ(c.typingDurationSeconds(), 0.25);
    EXPECT_EQ(c.stage(), Stage::speaking);
    // Speaking starts at the very moment typing ends. This time and the baseline id later decide
    // which dictations belong to the trial.
    EXPECT_EQ(c.speechStartedAt(), clock->now());
    EXPECT_EQ(c.speechBaselineResultID(), baseline);
    EXPECT_EQ(preferences->onboardingLastStep(), 6);
    EXPECT_EQ(onDisk().value("onboardingLastStep"), QJsonValue(6));
}

TEST_F(Onboarding, WithoutATypingClockTheDurationIsAQuarterSecond) {
    OnboardingCoordinator& c = coordinator();
    c.setStage(Stage::typing);
    // The field itself wrote the text, so no keystroke started the clock.
    c.setTypedText(words(6));
    // These 30 seconds must not show up in the duration: with no start time there is nothing to
    // measure from, so the floor is used.
    clock->advance(std::chrono::seconds(30));
    EXPECT_TRUE(c.finishTyping(std::nullopt, clock->now()));
    EXPECT_EQ(c.typingDurationSeconds(), 0.25);
}

TEST_F(Onboarding, TheComparisonOfTheTrial) {
    OnboardingCoordinator& c = coordinator();
    // 40 words in 60 seconds make 40 words a minute.
    ASSERT_TRUE(typeFor(c, words(40), 60));
    // 20 words in 10 seconds make 120 words a minute, so the speed multiple is 120 / 40 = 3.
    DictationResult result = dictation(words(20), 10);
    // A final text of nothing but white space counts as missing, so the polished and spoken texts
    // below fall back to the raw transcript.
    result.finalText = "  \n";
    result.timings.releaseToInsertionMilliseconds = 412.5;
    result.estimatedCostUSD = Decimal::parse("0.0125").value();
    ASSERT_TRUE(c.makeComparison(result));
    const OnboardingComparison& comparison = *c.comparison();
    EXPECT_DOUBLE_EQ(comparison.typedDurationSeconds, 60);
    EXPECT_DOUBLE_EQ(comparison.spokenDurationSeconds, 10);
    EXPECT_DOUBLE_EQ(comparison.typedWordsPerMinute, 40);
    EXPECT_DOUBLE_EQ(comparison.spokenWordsPerMinute, 120);
    EXPECT_DOUBLE_EQ(comparison.speedMultiple, 3);
    EXPECT_DOUBLE_EQ(comparison.typedAccuracy, 0); // nothing of the practice text, never negative
    EXPECT_EQ(comparison.releaseToInsertionMilliseconds, 412.5);
    EXPECT_EQ(comparison.polishedText, words(20));
    EXPECT_EQ(comparison.rawTranscript, words(20));
    EXPECT_EQ(comparison.speechModelName, "PocketSphinx");
    EXPECT_EQ(comparison.cleanupModelName, "Built-in cleanup");
    EXPECT_EQ(comparison.estimatedCostUSD, Decimal::parse("0.0125").value());
    EXPECT_TRUE(comparison.speechOnDevice);
    EXPECT_EQ(comparison.resultID, result.id);
    EXPECT_EQ(c.spokenText(), words(20));
    // The flow waits on the speaking step until the user has read the take.
    EXPECT_EQ(c.stage(), Stage::speaking);
    EXPECT_EQ(preferences->onboardingLastStep(), 6);
    ASSERT_TRUE(c.showResults());
    EXPECT_EQ(c.stage(), Stage::results);
    EXPECT_EQ(preferences->onboardingLastStep(), 7);
    // The stage is already results, so a second call changes nothing and reports false.
    EXPECT_FALSE(c.showResults());
}

TEST_F(Onboarding, ResultsOpenOnlyWithAComparison) {
    OnboardingCoordinator& c = coordinator();
    ASSERT_TRUE(typeFor(c, words(6), 10));
    EXPECT_FALSE(c.showResults());
    EXPECT_EQ(c.stage(), Stage::speaking);
    DictationResult early = dictation("This is hell are you", 2);
    early.speechModelID = "local.parakeet-mlx-0.6b-v2";
    ASSERT_TRUE(c.makeComparison(early));
    EXPECT_TRUE(c.comparison()->speechOnDevice);
    EXPECT_EQ(c.comparison()->speechModelName, "Whisper");
    // The same take's revised record replaces the comparison: one version of the take.
    DictationResult revised = early;
    // The copy keeps the id of the early record. The stage is still speaking, so a second
    // comparison is accepted and overwrites the first, spoken text included.
    revised.rawText = revised.finalText = "This is how are you";
    ASSERT_TRUE(c.makeComparison(revised));
    EXPECT_EQ(c.comparison()->rawTranscript, revised.rawText);
    EXPECT_EQ(c.spokenText(), revised.finalText);
}

TEST_F(Onboarding, AccuracyAndSpeedEdges) {
    OnboardingCoordinator& c = coordinator();
    // Typed exactly; the apostrophe splits "I’ll" into two counted words (22 + 1).
    ASSERT_TRUE(typeFor(c, OnboardingCoordinator::practiceText, 3600 * 30));
    DictationResult result = dictation("Please send the outline", 2);
    result.finalText = " Please send the outline. ";
    result.speechModelID = "vendor.unknown";
    result.cleanupModelID = "other.unknown";
    ASSERT_TRUE(c.makeComparison(result));
    const OnboardingComparison& comparison = *c.comparison();
    EXPECT_DOUBLE_EQ(comparison.typedAccuracy, 1);
    // 23 words in 30 hours come to about 0.013 words a minute. Dividing by that would give an
    // absurd multiple, so a typed rate below 1 counts as 1 and the multiple equals the spoken
    // rate: 4 words in 2 seconds, or 120.
    EXPECT_LT(comparison.typedWordsPerMinute, 1);
    EXPECT_DOUBLE_EQ(comparison.spokenWordsPerMinute, 120);
    EXPECT_DOUBLE_EQ(comparison.speedMultiple, comparison.spokenWordsPerMinute);
    EXPECT_EQ(comparison.polishedText, "Please send the outline.");
    // An id without a display name is shown as it stands.
    EXPECT_EQ(comparison.speechModelName, "vendor.unknown");
    EXPECT_EQ(comparison.cleanupModelName, "other.unknown");
    EXPECT_FALSE(comparison.speechOnDevice); // nothing tells where an unknown engine ran
}

TEST_F(Onboarding, DictationsThatAreNotTheTrialAreIgnored) {
    OnboardingCoordinator& c = coordinator();
    EXPECT_FALSE(c.makeComparison(dictation("outside the speaking step", 1)));
    ASSERT_TRUE(typeFor(c, words(6), 10));

    DictationResult old = dictation("before the step", 1);
    // One millisecond beyond the second of leeway before speaking started. The clock has not moved
    // since typing ended, so now is also the start of speaking.
    old.createdAt = clock->now() - std::chrono::milliseconds(1001);
    DictationResult theBaseline = dictation("the newest result when typing ended", 1);
    theBaseline.id = baseline;
    // Each of the three fails for a single reason: too old, the baseline id, or blank text. The
    // blank one has a fresh id and the current time.
    for (const DictationResult& ignored : {old, theBaseline, dictation(" \n ", 1)})
        EXPECT_FALSE(c.makeComparison(ignored));
    EXPECT_EQ(c.stage(), Stage::speaking);

    DictationResult justBefore = dictation("started a moment early", 1);
    // Exactly one second early is still accepted, so the limit is inclusive.
    justBefore.createdAt = clock->now() - std::chrono::seconds(1);
    // NaN compares false with every number, so a plain "less than the floor" test would let it
    // through. It has to end up as the 0.25 floor.
    justBefore.audioDurationSeconds = std::nan("");
    EXPECT_TRUE(c.makeComparison(justBefore));
    EXPECT_DOUBLE_EQ(c.comparison()->spokenDurationSeconds, 0.25);
}

TEST_F(Onboarding, WritingContextsToggle) {
    OnboardingCoordinator& c = coordinator();
    c.toggleWritingContext("Email");
    c.toggleWritingContext("Notes");
    c.toggleWritingContext("Chat");
    // The second toggle removes the entry, and the others keep the order in which they were added.
    c.toggleWritingContext("Notes");
    EXPECT_EQ(preferences->onboardingWritingContexts(), (std::vector<std::string>{"Email", "Chat"}));
    EXPECT_EQ(onDisk().value("onboardingWritingContexts"), (QJsonArray{"Email", "Chat"}));
}

TEST_F(Onboarding, CompleteAndRestart) {
    OnboardingCoordinator& c = coordinator();
    ASSERT_TRUE(typeFor(c, words(6), 10));
    c.complete(clock->now());
    EXPECT_FALSE(c.isPresented());
    // Completing also rewinds the stage and the stored step, so a later replay begins at the first
    // page.
    EXPECT_EQ(c.stage(), Stage::welcome);
    EXPECT_EQ(preferences->onboardingCompletedVersion(), 3);
    EXPECT_EQ(preferences->onboardingLastStep(), 0);
    EXPECT_EQ(preferences->onboardingCompletedAt(), clock->now());

    // Keeps the restart time apart from the completion time, so the new start date below cannot
    // match by chance.
    clock->advance(std::chrono::hours(2));
    // Created after complete(), so it counts just the change made by the restart.
    QSignalSpy presented(&c, &OnboardingCoordinator::isPresentedChanged);
    c.restart(clock->now());
    EXPECT_TRUE(c.isPresented());
    EXPECT_EQ(presented.count(), 1);
    EXPECT_EQ(c.stage(), Stage::welcome);
    EXPECT_EQ(c.typedText(), "");
    EXPECT_EQ(c.typingDurationSeconds(), std::nullopt);
    EXPECT_EQ(preferences->onboardingStartedAt(), clock->now());
    // Restarting keeps the completed version, and that value is what keeps the flow hidden at the
    // next launch.
    EXPECT_EQ(preferences->onboardingCompletedVersion(), 3);
    // A replay that is not completed again does not show at the next launch.
    EXPECT_FALSE(coordinator().isPresented());
}

} // namespace
} // namespace tolvane::testing
