#include "dictation/PersistedRecoveryCoordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/Text.h"
#include "dictation/RecoveryTestSupport.h"
#include "model/WordErrorRate.h"
#include "speech/AppleSpeechProvider.h"
#include "support/EventLoop.h"
#include "support/FakeOnDeviceRecognizer.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Coordinator = PersistedRecoveryCoordinator;

namespace {

constexpr auto stillEncrypted =
    "A saved dictation is still encrypted and will be retried after the next recovery trigger.";

class SavedDictationRecoveryTest : public ::testing::Test {
protected:
    RecoveryStore disk;
    bool localOnly = false;
    std::vector<std::string> fallbacks{"assemblyai.streaming"};
    std::vector<std::string> notices;
    int historyChanges = 0;
    std::vector<std::shared_ptr<RecoveryEngine>> engines;
    // Scripts each engine by its model.
    std::function<void(RecoveryEngine&)> script;
    // Serves the on-device model instead of a scripted engine when set.
    std::shared_ptr<SpeechProvider> onDevice;

    std::shared_ptr<Coordinator> coordinator = [this] {
        Coordinator::Services services;
        services.store = disk.store;
        services.providerBuilder = [this](const std::string& modelID) -> std::shared_ptr<SpeechProvider> {
            if (modelID == "mistral.voxtral-mini-realtime")
                throw WendralError::invalidConfiguration("No Mistral key is stored.");
            if (modelID == "apple.speech-transcriber" && onDevice)
                return onDevice;
            auto engine = std::make_shared<RecoveryEngine>(modelID);
            if (script)
                script(*engine);
            engines.push_back(engine);
            return engine;
        };
        services.fallbackModelIDs = [this] { return fallbacks; };
        services.localOnly = [this] { return localOnly; };
        services.liveDictationIsActive = [] { return false; };
        auto made = Coordinator::make(std::move(services));
        made->onNotice = [this](const std::string& text) { notices.push_back(text); };
        made->onHistoryChanged = [this] { ++historyChanges; };
        return made;
    }();

    // A failed dictation as the controller leaves it: sealed audio and, when `partial` is not
    // empty, the interruption row with that text.
    CapturedAudioSession saveFailure(const std::string& partial,
                                     const std::string& modelID = "deepgram.nova-3",
                                     std::optional<CleanupLevel> level = CleanupLevel::light, double seconds = 2.0,
                                     bool spoken = true) {
        auto audio = recordingOf(seconds, disk.now() - 1h, spoken);
        disk.store->history().saveRecoverableFailure(audio, modelID, {});
        if (!partial.empty() || level != CleanupLevel::light) {
            auto row = *disk.row(audio.id);
            row.rawText = partial;
            row.finalText = partial;
            row.cleanupLevel = level;
            row.targetBundleIdentifier = "org.example.Editor";
            disk.store->history().saveDictation(row);
        }
        return audio;
    }

    void recoverOnly() {
        const auto items = disk.items();
        ASSERT_EQ(items.size(), 1u);
        runTask(coordinator->recoverItem(items.front(), {}));
    }
};

} // namespace

TEST_F(SavedDictationRecoveryTest, AnAcceptedTranscriptReplacesTheRowAndDeletesTheAudio) {
    const auto audio = saveFailure("so the plan is");
    script = [](RecoveryEngine& engine) {
        engine.transcript = "  um so the plan is ship on friday comma and thanks  ";
        engine.reportedCost = Decimal::parse("0.002");
    };

    recoverOnly();

    const auto row = disk.row(audio.id);
    EXPECT_EQ(row->rawText, "um so the plan is ship on friday comma and thanks");
    EXPECT_EQ(row->finalText, "So the plan is ship on friday, and thanks");
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::textSaved);
    EXPECT_EQ(row->insertionOutcome, InsertionOutcome::notAttempted);
    EXPECT_EQ(row->speechModelID, "deepgram.nova-3");
    EXPECT_EQ(row->cleanupModelID, "deterministic.local");
    EXPECT_EQ(row->cleanupOutcome, CleanupOutcome::deterministicOnly);
    EXPECT_EQ(row->targetBundleIdentifier, "org.example.Editor");
    EXPECT_EQ(row->timings.validationOutcome, "persistedRecoveryAccepted");
    EXPECT_DOUBLE_EQ(*row->timings.captureMilliseconds, 2000.0);
    ASSERT_EQ(row->providerTrace.size(), 1u);
    EXPECT_FALSE(row->providerTrace.front().message);
    EXPECT_FALSE(row->providerTrace.front().usedFallback);
    // What the engine reported (the saved row was stored without a price).
    EXPECT_EQ(row->estimatedCostUSD.toString(), "0.002");
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(notices, std::vector<std::string>{"Recovered a saved dictation with Nova-3 Streaming. Its text "
                                                "is in History; it was not inserted anywhere."});
    EXPECT_EQ(engines.front()->framesSent, static_cast<int>(audio.frames.size()));
    EXPECT_EQ(engines.front()->lastRequest->audioRoute, "Encrypted recovery");
    EXPECT_EQ(engines.front()->lastRequest->context.targetBundleIdentifier, "org.example.Editor");
}

TEST_F(SavedDictationRecoveryTest, CandidateModelsFollowTheRecordingThenThePreferencesThenOnDevice) {
    struct Case {
        std::string recordingModel;
        std::vector<std::string> fallbacks;
        bool localOnly;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"deepgram.nova-3",
         {"assemblyai.streaming", "local.parakeet-mlx-0.6b-v2"},
         false,
         {"deepgram.nova-3", "assemblyai.streaming", "local.parakeet-mlx-0.6b-v2",
          "apple.speech-transcriber"}},
        // Local-only: the recording's own cloud engine is skipped.
        {"deepgram.nova-3",
         {"assemblyai.streaming", "local.parakeet-mlx-0.6b-v2"},
         true,
         {"local.parakeet-mlx-0.6b-v2", "apple.speech-transcriber"}},
        // The selected model equal to the recording's is tried once.
        {"assemblyai.streaming",
         {"assemblyai.streaming", "apple.speech-transcriber"},
         false,
         {"assemblyai.streaming", "apple.speech-transcriber"}},
        // Measurement-only and unknown models never run.
        {"deepgram.flux", {"no.such-model"}, false, {"apple.speech-transcriber"}},
    };
    for (const auto& c : cases) {
        fallbacks = c.fallbacks;
        localOnly = c.localOnly;
        EXPECT_EQ(coordinator->candidateModelIDs(c.recordingModel), c.expected) << c.recordingModel;
    }
}

// The saved row holds the live partial, the engine's guess before it heard the end; a decode
// the engine finished has heard every frame, so it takes the row whether it has fewer words
// (PocketSphinx's final decode often does), other words or more.
TEST_F(SavedDictationRecoveryTest, AFinishedDecodeOfTheWholeRecordingReplacesTheSavedPartial) {
    struct Case {
        std::string saved;
        std::string decoded;
    };
    const std::vector<Case> cases{
        {"one two three four five six seven eight nine ten", "one two three four five six seven eight nine"},
        {"but what allah allah do not wish shot up or", "the quick brown fox jumped over the lazy dog"},
        {"send the report", "send the report to anna by friday"},
    };
    for (const auto& c : cases) {
        notices.clear();
        const auto audio = saveFailure(c.saved);
        script = [&c](RecoveryEngine& engine) { engine.transcript = c.decoded; };

        recoverOnly();

        const auto row = disk.row(audio.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->rawText, c.decoded);
        EXPECT_EQ(row->recoverabilityState, RecoverabilityState::textSaved);
        EXPECT_TRUE(disk.items().empty()) << c.saved;
        EXPECT_EQ(notices,
                  std::vector<std::string>{"Recovered a saved dictation with Nova-3 Streaming. Its text "
                                           "is in History; it was not inserted anywhere."});
    }
}

// Forty seconds of voice hold far more than ten words: such a decode may have lost most of them.
// The next engine gets its turn; when every one is in doubt, the best decode's text waits in the
// row, marked, and the recording stays for another try.
TEST_F(SavedDictationRecoveryTest, ADecodeFarShorterThanTheVoiceLetsTheNextEngineTryAndKeepsTheBestText) {
    const std::string saved = "the first half of what was said before the quit";
    const std::string tenWords = "one two three four five six seven eight nine ten";
    const std::string twelveWords = tenWords + " eleven twelve";
    std::string fortyWords;
    for (int i = 0; i < 4; ++i)
        fortyWords += tenWords + " ";
    fortyWords = text::trimmed(fortyWords);
    const std::string doubt = "The decode has far fewer words than the recording's speech";
    struct Case {
        const char* name;
        std::map<std::string, std::string> decodes; // by engine; the others hear ten words
        std::string rowText;                        // the row's raw text afterwards
        bool audioKept;
        std::size_t enginesAsked;
    };
    const Case cases[] = {
        {"the first engine hears every word", {{"deepgram.nova-3", fortyWords}}, fortyWords, false, 1},
        {"the fallback hears them", {{"assemblyai.streaming", fortyWords}}, fortyWords, false, 2},
        {"every engine loses words", {{"assemblyai.streaming", twelveWords}}, twelveWords, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        engines.clear();
        const auto audio = saveFailure(saved, "deepgram.nova-3", CleanupLevel::light, 40.0);
        script = [&](RecoveryEngine& engine) {
            const auto decode = c.decodes.find(engine.model().id);
            engine.transcript = decode == c.decodes.end() ? tenWords : decode->second;
        };

        recoverOnly();

        const auto row = disk.row(audio.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->rawText, c.rowText);
        EXPECT_EQ(engines.size(), c.enginesAsked);
        EXPECT_EQ(disk.items().size(), c.audioKept ? 1u : 0u);
        if (c.audioKept) {
            EXPECT_EQ(row->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
            EXPECT_EQ(row->timings.validationOutcome, "persistedRecoveryDoubted");
            EXPECT_EQ(row->finalText, "One two three four five six seven eight nine ten eleven twelve");
            ASSERT_EQ(row->providerTrace.size(), 3u);
            for (const auto& trace : row->providerTrace)
                EXPECT_EQ(trace.message, doubt);
            ASSERT_EQ(disk.items().front().tries, 1);
            EXPECT_EQ(notices, std::vector<std::string>{"A saved dictation's text is in History, but it may have "
                                                        "lost words; its audio stays encrypted for another try."});
        }
        disk.store->history().discardAllRecoveryAudio();
    }
}

// Steady room noise is no speech: 7.8 s said in a room whose pink noise runs through all 33 s
// count as about 8 s of voice, and a decode of 25 words is the recording's text.
TEST_F(SavedDictationRecoveryTest, ARoomsSteadyNoiseIsNotCountedAsSpeech) {
    using namespace sound;
    const Samples said = then({silence(2.0), syllables(7.8, 0.5), silence(23.2)});
    const auto audio = recordingOfSamples(mixed(pink(33.0, 0.0158), said, 0), disk.now() - 1h);
    disk.store->history().saveRecoverableFailure(audio, "deepgram.nova-3", {});
    const std::string decoded = "please send the quarterly report to the whole team by friday and ask anna "
                                "to check the numbers before the meeting starts at noon today";
    ASSERT_EQ(normalizedWords(decoded).size(), 25u);
    script = [&](RecoveryEngine& engine) { engine.transcript = decoded; };

    recoverOnly();

    const auto row = disk.row(audio.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rawText, decoded);
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::textSaved);
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(engines.size(), 1u);
}

// A recording whose text no engine gave is announced once, hours before its audio is deleted.
TEST_F(SavedDictationRecoveryTest, ARecordingAboutToExpireUnrecoveredIsAnnouncedOnce) {
    const auto early = recordingOf(2.0, disk.now() - 22h);
    const auto recent = recordingOf(2.0, disk.now() - 1h);
    for (const auto& audio : {early, recent})
        disk.store->history().saveRecoverableFailure(audio, "deepgram.nova-3", {});
    script = [](RecoveryEngine& engine) { engine.finishError = WendralError::providerUnavailable("Engine"); };

    for (int pass = 0; pass < 2; ++pass)
        runTask(coordinator->trigger(Coordinator::Trigger::startup));

    EXPECT_EQ(std::count(notices.begin(), notices.end(), std::string(Coordinator::expiryNotice)), 1)
        << ::testing::PrintToString(notices);
    EXPECT_EQ(disk.items().size(), 2u);
}

TEST_F(SavedDictationRecoveryTest, EveryFailedEngineLeavesATraceAndTheAudioKeptWithItsCost) {
    const auto audio = saveFailure("one two three four five six seven eight nine ten");
    fallbacks = {"assemblyai.streaming", "mistral.voxtral-mini-realtime", "openai.realtime-transcription"};
    script = [](RecoveryEngine& engine) {
        const auto& id = engine.model().id;
        if (id == "deepgram.nova-3") // stopped before the end of the recording
            engine.finishError = WendralError::providerTimeout("Nova-3 Streaming");
        else if (id == "assemblyai.streaming")
            engine.availabilityAnswer = ProviderAvailability::requiresConfiguration();
        else if (id == "openai.realtime-transcription")
            engine.transcript = "   ";
        else
            engine.finishError = WendralError::providerUnavailable("PocketSphinx");
    };

    recoverOnly();

    const auto row = disk.row(audio.id);
    std::vector<std::pair<std::string, std::string>> traces;
    for (const auto& t : row->providerTrace)
        traces.emplace_back(t.modelID, t.message.value_or("<none>"));
    EXPECT_EQ(traces, (std::vector<std::pair<std::string, std::string>>{
                          {"deepgram.nova-3", "Nova-3 Streaming took too long to respond."},
                          {"assemblyai.streaming", "Needs setup"},
                          {"mistral.voxtral-mini-realtime", "No Mistral key is stored."},
                          {"openai.realtime-transcription", "No speech was detected."},
                          {"apple.speech-transcriber", "PocketSphinx is unavailable."},
                      }));
    EXPECT_TRUE(engines[1]->closed); // needs setup: closed, never started
    EXPECT_FALSE(engines[1]->started);
    EXPECT_TRUE(engines[0]->cancelled); // a failed attempt cancels its engine
    EXPECT_EQ(row->rawText, "one two three four five six seven eight nine ten");
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_EQ(disk.items().size(), 1u);
    // One Deepgram attempt billed by the recording's two seconds; the others are free or unpriced.
    const auto deepgram =
        *Decimal::parse("0.462") * *Decimal::fromDouble(audio.capturedDurationSeconds() / 3600.0);
    EXPECT_EQ(row->estimatedCostUSD.toString(), deepgram.toString());
    EXPECT_EQ(notices, std::vector<std::string>{stillEncrypted});
}

// A row saved by the failure path holds no text, so only the engine can say that its finish
// ran out of time: what it heard by then is never committed in place of the audio.
TEST_F(SavedDictationRecoveryTest, AnOnDeviceFinishCutShortByItsDeadlineIsNeverCommitted) {
    const auto audio = saveFailure("");
    localOnly = true;
    auto recognizer = std::make_shared<FakeOnDeviceRecognizer>();
    auto sleeper = std::make_shared<ManualSleepSource>();
    auto provider = std::make_shared<AppleSpeechProvider>(recognizer, sleeper);
    onDevice = provider;

    const auto items = disk.items();
    ASSERT_EQ(items.size(), 1u);
    auto recovering = coordinator->recoverItem(items.front(), {});
    ASSERT_TRUE(waitUntil([&] { return !recognizer->sessions.empty() && recognizer->sessions.back()->finalizeRequested; }));
    recognizer->sessions.back()->stream->yield({"please send the contract to", false});
    ASSERT_TRUE(waitUntil([&] { return provider->transcript().volatileText == "please send the contract to"; }));
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(3s);
    runTask(std::move(recovering));

    EXPECT_EQ(disk.items().size(), 1u);
    const auto row = disk.row(audio.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    ASSERT_FALSE(row->providerTrace.empty());
    EXPECT_EQ(row->providerTrace.back().message, "PocketSphinx took too long to respond.");
    EXPECT_EQ(notices, std::vector<std::string>{stillEncrypted});
    // The engine lets go of the session it cut short on the event loop's next turns (the
    // cancelled finalize and results reader are resumed from there); a test that ended
    // before them would leave their frames suspended for good.
    EXPECT_TRUE(waitUntil([&] { return recognizer->sessions.back().use_count() == 1; }));
}

TEST_F(SavedDictationRecoveryTest, ARecordingThatExpiresWhileTheEngineRunsIsPurgedWithoutANotice) {
    const auto audio = saveFailure("");
    script = [this](RecoveryEngine& engine) {
        engine.transcript = "late words";
        engine.onFinish = [this] { disk.wallClock->advance(24h); };
    };

    recoverOnly();

    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::expired);
    EXPECT_EQ(disk.row(audio.id)->rawText, "");
    EXPECT_TRUE(engines.front()->closed);
}

TEST_F(SavedDictationRecoveryTest, ACostThatCannotBeRecordedGivesTwoNoticesTheLastOneStaying) {
    const auto audio = saveFailure("");
    fallbacks = {};
    script = [](RecoveryEngine& engine) { engine.finishError = WendralError::providerUnavailable("x"); };
    disk.refuse("dictations", "UPDATE");

    recoverOnly();

    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "A saved dictation remains encrypted, but its latest recovery cost could not be recorded.",
                  stillEncrypted}));
    EXPECT_EQ(disk.items().size(), 1u);
    EXPECT_TRUE(disk.row(audio.id)->providerTrace.empty());
}

TEST_F(SavedDictationRecoveryTest, AStoreRefusingTheCommitKeepsTheAudioAndTriesTheNextEngine) {
    const auto audio = saveFailure("");
    fallbacks = {};
    disk.refuse("recovery_audio", "DELETE");
    script = [](RecoveryEngine& engine) { engine.transcript = "kept words"; };

    recoverOnly();

    const auto row = disk.row(audio.id);
    ASSERT_EQ(row->providerTrace.size(), 4u); // accepted, then refused, for each of two engines
    EXPECT_FALSE(row->providerTrace[0].message);
    EXPECT_TRUE(row->providerTrace[1].message);
    EXPECT_EQ(row->rawText, "");
    EXPECT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(notices, std::vector<std::string>{stillEncrypted});
}

TEST_F(SavedDictationRecoveryTest, RawLevelStillAppliesCommandsDictionaryAndLearnedRules) {
    DictionaryRule rule;
    rule.id = Uuid::random();
    rule.trigger = "tolvane";
    rule.replacement = "Tolvane";
    rule.revision = 7;
    rule.updatedAt = disk.now();
    disk.store->library().saveDictionaryRule(rule);
    const auto audio = saveFailure("", "apple.speech-transcriber", CleanupLevel::none);
    script = [](RecoveryEngine& engine) { engine.transcript = "um tolvane works comma and yes"; };

    recoverOnly();

    EXPECT_EQ(disk.row(audio.id)->finalText, "um Tolvane works , and yes");
    EXPECT_EQ(disk.row(audio.id)->cleanupLevel, CleanupLevel::none);
    EXPECT_EQ(engines.front()->lastRequest->dictionaryRevision, 7);
    EXPECT_EQ(engines.front()->lastHints, std::vector<std::string>{"Tolvane"});
}

// Passes at the given minutes after the first, each sent by the hourly maintenance or any other
// trigger; the minutes at which an engine was run over the recording.
std::vector<int> minutesTried(RecoveryStore& disk, Coordinator& coordinator,
                              const std::vector<std::shared_ptr<RecoveryEngine>>& engines,
                              const std::string& modelID, const std::vector<int>& passMinutes) {
    std::vector<int> tried;
    int at = 0;
    for (const int minute : passMinutes) {
        disk.wallClock->advance(std::chrono::minutes(minute - at));
        at = minute;
        const auto before = std::count_if(engines.begin(), engines.end(), [&](const auto& e) {
            return e->started && e->model().id == modelID;
        });
        runTask(coordinator.trigger(Coordinator::Trigger::maintenance));
        const auto after = std::count_if(engines.begin(), engines.end(), [&](const auto& e) {
            return e->started && e->model().id == modelID;
        });
        if (after > before)
            tried.push_back(minute);
    }
    return tried;
}

TEST_F(SavedDictationRecoveryTest, ARecordingIsTriedFiveTimesAtGrowingIntervalsThenLeftUntilItExpires) {
    const auto audio = saveFailure("");
    localOnly = true;
    fallbacks = {};
    script = [](RecoveryEngine& engine) { engine.finishError = WendralError::providerUnavailable("PocketSphinx"); };

    // A pass every minute it might run in, and the hourly ones until just before the expiry
    // (the recording was made an hour before the first pass, so it expires at minute 1380).
    std::vector<int> passes{0, 1, 4, 5, 6, 24, 25, 104, 105, 424, 425, 426, 485};
    for (int minute = 545; minute < 1380; minute += 60)
        passes.push_back(minute);
    EXPECT_EQ(minutesTried(disk, *coordinator, engines, "apple.speech-transcriber", passes),
              (std::vector<int>{0, 5, 25, 105, 425}));

    const auto item = disk.items();
    ASSERT_EQ(item.size(), 1u);
    EXPECT_EQ(item.front().tries, SavedDictationRecovery::maximumTries);
    EXPECT_FALSE(item.front().nextTryAt);
    EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "A saved dictation could not be recovered in 5 tries; its audio stays encrypted until it "
                        "expires."),
              notices.end());
    // Its text never accepted, the user hears of it before it goes.
    EXPECT_EQ(notices.back(), Coordinator::expiryNotice);
    // The expiry still ends it as before.
    disk.wallClock->advance(2h);
    runTask(coordinator->trigger(Coordinator::Trigger::maintenance));
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::expired);
}

TEST_F(SavedDictationRecoveryTest, ACloudEngineIsNotPaidAgainForAFailureItWouldRepeat) {
    saveFailure("", "deepgram.nova-3");
    fallbacks = {"openai.realtime-transcription", "elevenlabs.scribe-v2-realtime"};
    int elevenLabsCalls = 0;
    script = [&elevenLabsCalls](RecoveryEngine& engine) {
        const auto& id = engine.model().id;
        if (id == "deepgram.nova-3") // the same failure every time
            engine.finishError = WendralError::providerTimeout("Nova-3 Streaming");
        else if (id == "openai.realtime-transcription") // no words in a recording that holds speech
            engine.transcript = "";
        else if (id == "elevenlabs.scribe-v2-realtime") // a different failure each time
            engine.finishError = WendralError::providerUnavailable("Scribe " + std::to_string(++elevenLabsCalls));
        else
            engine.finishError = WendralError::providerUnavailable("PocketSphinx");
    };

    const std::vector<int> passes{0, 5, 25, 105, 425, 600};
    std::map<std::string, int> calls;
    int at = 0;
    for (const int minute : passes) {
        disk.wallClock->advance(std::chrono::minutes(minute - at));
        at = minute;
        runTask(coordinator->trigger(Coordinator::Trigger::maintenance));
    }
    for (const auto& engine : engines)
        calls[engine->model().id] += engine->started ? 1 : 0;
    EXPECT_EQ(calls, (std::map<std::string, int>{{"apple.speech-transcriber", 5},
                                                 {"deepgram.nova-3", 2},
                                                 {"elevenlabs.scribe-v2-realtime", 5},
                                                 {"openai.realtime-transcription", 1}}));
    EXPECT_EQ(disk.items().front().spentModelIDs,
              (std::vector<std::string>{"openai.realtime-transcription", "deepgram.nova-3"}));
}

TEST_F(SavedDictationRecoveryTest, ARecordingWithoutSpeechEndsWhenTheEngineFindsNoWordsEither) {
    const auto audio = saveFailure("", "deepgram.nova-3", CleanupLevel::light, 2.0, false);
    // A blank filled in rather than assigned from " ": GCC 12 at -O3 takes that assignment for
    // an overlapping copy of 2^63 bytes (-Wrestrict false positive, GCC bug 105329).
    script = [](RecoveryEngine& engine) { engine.transcript.assign(1, ' '); };

    runTask(coordinator->trigger(Coordinator::Trigger::startup));

    EXPECT_TRUE(disk.items().empty());
    ASSERT_EQ(engines.size(), 1u); // no second engine, and no later pass, for it
    const auto row = disk.row(audio.id);
    EXPECT_EQ(row->recoverabilityState, RecoverabilityState::notNeeded);
    EXPECT_EQ(row->timings.failureStage, DictationFailureStage::noSpeech);
    ASSERT_EQ(row->providerTrace.size(), 1u);
    EXPECT_EQ(row->providerTrace.front().message, "No speech was detected.");
    EXPECT_EQ(notices, std::vector<std::string>{
                           "A saved dictation holds no speech, so it will not be retried; History says so."});
    disk.wallClock->advance(1h);
    runTask(coordinator->trigger(Coordinator::Trigger::maintenance));
    EXPECT_EQ(engines.size(), 1u);
}

TEST(RecoveryKeyterms, FoldedDuplicatesKeepTheFirstSpelling) {
    std::vector<DictionaryRule> rules(3);
    rules[0].replacement = "Café";
    rules[1].replacement = "CAFE";
    rules[2].replacement = "Tolvane";
    EXPECT_EQ(SavedDictationRecovery::recoveryKeyterms(rules, {}), (std::vector<std::string>{"Café", "Tolvane"}));
}
