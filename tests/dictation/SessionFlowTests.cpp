/*
 * Runs whole dictations through the controller with scripted speech engines and a time the tests
 * move themselves, then reads the last result, last notice, state and text field. A script is
 * copied into its engine when the source makes one, so each test sets scripts and preferences
 * before the press that needs them. Engines can refuse, fail, answer late or answer blank, and the
 * tests check which text ends up standing and what the user is told.
 */
#include "dictation/ControllerFixture.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ControllerFixture, EveryEngineAttemptLeavesATraceInOrder) {
    // The chosen model, Deepgram, is listed among its own fallbacks too. It must not be tried
    // twice: the four candidates leave three traces.
    preferences->fallbacks = {"elevenlabs.scribe-v2-realtime", "deepgram.nova-3", "assemblyai.streaming"};
    speech->scripts["deepgram.nova-3"].startError =
        std::make_exception_ptr(WendralError::providerUnavailable("Deepgram socket"));
    // This engine is turned down on its availability answer, while Deepgram fails by throwing from
    // its start. Both must leave a trace with a message.
    speech->scripts["elevenlabs.scribe-v2-realtime"].availability = ProviderAvailability::requiresConfiguration();
    speech->scripts["assemblyai.streaming"].transcript = "through the second fallback";
    speech->scripts["assemblyai.streaming"].partials = {"through", "through the second"};
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    const auto& traces = c().lastResult()->providerTrace;
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0].modelID, "deepgram.nova-3");
    EXPECT_FALSE(traces[0].usedFallback);
    EXPECT_EQ(traces[0].message, "Deepgram socket is unavailable.");
    EXPECT_EQ(traces[1].modelID, "elevenlabs.scribe-v2-realtime");
    EXPECT_TRUE(traces[1].usedFallback);
    EXPECT_EQ(traces[1].message, "Needs setup");
    EXPECT_EQ(traces[2].modelID, "assemblyai.streaming");
    EXPECT_TRUE(traces[2].usedFallback);
    EXPECT_FALSE(traces[2].message);
    EXPECT_EQ(c().lastResult()->speechModelID, "assemblyai.streaming");
    EXPECT_EQ(c().lastResult()->finalText, "through the second fallback");
    EXPECT_TRUE(c().lastResult()->timings.firstPartialMilliseconds);
    EXPECT_TRUE(c().lastResult()->timings.connectMilliseconds);
}

TEST_F(ControllerFixture, LocalOnlyModeTriesNoCloudFallback) {
    preferences->local = true;
    preferences->fallbacks = {"assemblyai.streaming"};
    // The start waits out this delay before it throws, so the failure comes 100 ms after the
    // engine starts and not at once.
    speech->defaultScript.startDelay = 100ms;
    speech->defaultScript.startError = std::make_exception_ptr(WendralError::providerUnavailable("Deepgram socket"));
    press(DictationOperation::dictation, CleanupLevel::light);
    speak(400);
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(c().lastNotice());
    EXPECT_TRUE(c().lastNotice()->starts_with("Deepgram socket is unavailable.")) << *c().lastNotice();
    // The fallback would run the same default script and fail with the same words, so the notice
    // alone cannot show that it was left out. The list of engines made can.
    for (const auto& made : speech->made)
        EXPECT_EQ(made->model().id, "deepgram.nova-3");
}

TEST_F(ControllerFixture, ANewDictationDuringACancelsHoldSurvivesItsTeardown) {
    press();
    speak(200);
    c().cancelDictation();
    time.settle();
    EXPECT_EQ(c().lastNotice(), "Dictation canceled.");
    // Still within the half second of the cancelled one.
    time.sleeps->advance(200ms);
    time.settle();
    EXPECT_EQ(c().state(), DictationState::canceled());
    ASSERT_TRUE(settleIdle());
    // Engines already made keep their own copy of the script, so the cancelled take still has
    // "hello world" and these words can only come from the second take.
    speech->defaultScript.transcript = "the second one";
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult());
    EXPECT_EQ(c().lastResult()->finalText, "the second one");
}

TEST_F(ControllerFixture, ABlankFinalTranscriptKeepsTheEarlyTextThatStands) {
    speech->defaultScript.partials = {"meet at noon"};
    // Spaces rather than an empty string: a final with no words in it must not wipe out the
    // partial already in the field.
    speech->defaultScript.transcript = "  ";
    dictate(CleanupLevel::light);
    ASSERT_TRUE(c().lastResult()) << c().lastNotice().value_or("-");
    EXPECT_EQ(c().lastResult()->finalText, "Meet at noon");
    EXPECT_EQ(c().lastResult()->timings.usedVolatileInsert, true);
    // A blank final counts as no change to the early text, not as a different transcript.
    EXPECT_EQ(c().lastResult()->timings.finalTranscriptDifferedFromInitial, false);
    EXPECT_EQ(fieldText(), "Meet at noon");
    EXPECT_EQ(recoveryItemCount(), 0u);
}

// A busy computer or an engine that decodes here can give its final well after the usual
// swap window: the early partial must still give way to it, not stay in the field.
TEST_F(ControllerFixture, AFinalLaterThanTheSwapWindowStillReplacesTheEarlyText) {
    preferences->speech = "local.parakeet-mlx-0.6b-v2";
    speech->scripts["local.parakeet-mlx-0.6b-v2"].partials = {"please open"};
    speech->scripts["local.parakeet-mlx-0.6b-v2"].transcript = "please open the door";
    speech->scripts["local.parakeet-mlx-0.6b-v2"].finishDelay = 2500ms;
    dictate(CleanupLevel::none);
    ASSERT_TRUE(c().lastResult()) << c().lastNotice().value_or("-");
    // Shows that the partial went into the field first, so the field check below proves a
    // replacement and not a plain first insertion.
    EXPECT_EQ(c().lastResult()->timings.usedVolatileInsert, true);
    EXPECT_EQ(c().lastResult()->speechModelID, "local.parakeet-mlx-0.6b-v2");
    EXPECT_EQ(fieldText(), "please open the door");
    EXPECT_EQ(c().lastResult()->timings.deferredSwapOutcome, DeferredSwapOutcome::applied);
}

TEST_F(ControllerFixture, CancelWhenNothingRunsDoesNothing) {
    c().cancelDictation();
    // Lets anything the cancel might have queued run before the checks; a cancel of a running take
    // would leave a notice here.
    time.settle();
    EXPECT_FALSE(c().lastNotice());
    EXPECT_EQ(c().state(), DictationState::idle());
}

TEST_F(ControllerFixture, AnUnknownSpeechModelStartsWithTheFirstProductionModel) {
    // The speech source throws for an identifier the catalogue lacks, so the controller has to
    // settle on another model before it asks for an engine.
    preferences->speech = "vendor.retired-model";
    preferences->level = CleanupLevel::medium;
    press();
    EXPECT_EQ(c().activeSpeechModelID(), catalog::productionSpeechModels().front().id);
    // A preferred level of medium runs as high.
    EXPECT_EQ(c().activeCleanupLevel(), CleanupLevel::high);
    c().cancelDictation();
    ASSERT_TRUE(settleIdle());
}

TEST_F(ControllerFixture, TheTwentyMinuteLimitFinishesTheDictationWithWhatWasRecorded) {
    speech->defaultScript.transcript = "a very long talk";
    press(DictationOperation::dictation, CleanupLevel::none);
    // The reading loop below stops as soon as the state is not listening, so it would feed nothing
    // if it began while the take was still arming.
    time.runUntil([this] { return c().state() == DictationState::listening(); }, 10s);
    // Twenty minutes and a little more, in reads of a minute each.
    for (int minute = 0; minute <= 20 && c().state() == DictationState::listening(); ++minute) {
        // Each read is 960,000 samples, 60 seconds at 16,000 a second. Twenty reads make the 1200
        // seconds of the limit, and the loop allows one more to go past it.
        microphone->read(16000 * 60, time.now(), 1000);
        time.settle();
    }
    // The key is never released here: the limit alone has to end the take and bring the controller
    // back to idle.
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(c().lastResult());
    EXPECT_EQ(c().lastResult()->finalText, "a very long talk");
    EXPECT_DOUBLE_EQ(c().lastResult()->audioDurationSeconds, 1200.0);
    EXPECT_EQ(c().lastNotice(), "The 20-minute limit was reached. Finishing this dictation now.");
}

} // namespace
} // namespace tolvane::testing
