/*
 * Runs the recovery coordinator over a real encrypted store, with scripted speech engines in place
 * of real ones. A trigger starts a pass that purges expired recordings, then tries the saved ones
 * that are due and puts recovered text in history. Tests follow this through notices, events, log
 * lines, the engines made and the stored rows. One pass runs at a time: triggers that arrive
 * meanwhile share a single further pass, and a live dictation empties that queue and cancels the
 * pass. To catch a pass midway, a test hangs its engine in finish and waits for the engine to
 * appear before acting.
 */
#include "dictation/PersistedRecoveryCoordinator.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "base/async/TaskHandle.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/RecoveryTestSupport.h"
#include "support/EventLoop.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Trigger = PersistedRecoveryCoordinator::Trigger;

namespace {

// A coordinator over a real store, engines scripted per model, and a live-dictation switch.
class RecoveryCoordinatorTest : public ::testing::Test {
protected:
    RecoveryStore disk;
    // Read through a callback, so a change is seen the next time the coordinator asks. Flipping it
    // tells the coordinator nothing: a test must follow with a trigger, yieldToDictation or
    // dictationEnded.
    bool live = false;
    bool localOnly = false;
    // The same model that save uses by default. It is not tried twice for one recording: a failing
    // try makes two engines, this one and the on-device transcriber.
    std::vector<std::string> fallbacks{"assemblyai.streaming"};
    std::vector<std::string> notices;
    // Engine finishes and history changes share one list, so a test can check their order.
    std::vector<std::string> events;
    // Each engine made, in order; a test scripts the next one through `script`.
    std::vector<std::shared_ptr<RecoveryEngine>> engines;
    std::function<void(RecoveryEngine&)> script;

    // Declared after the switches and lists, because its callbacks use them through this.
    std::shared_ptr<PersistedRecoveryCoordinator> coordinator = [this] {
        PersistedRecoveryCoordinator::Services services;
        services.store = disk.store;
        services.providerBuilder = [this](const std::string& modelID) {
            auto engine = std::make_shared<RecoveryEngine>(modelID);
            engine->onFinish = [this, modelID] { events.push_back("engine " + modelID); };
            // Runs before the engine joins the list, so a script that looks at engines sees only
            // the earlier ones. A script set later does not alter engines already made.
            if (script)
                script(*engine);
            engines.push_back(engine);
            return std::static_pointer_cast<SpeechProvider>(engine);
        };
        services.fallbackModelIDs = [this] { return fallbacks; };
        services.localOnly = [this] { return localOnly; };
        services.liveDictationIsActive = [this] { return live; };
        auto made = PersistedRecoveryCoordinator::make(std::move(services));
        made->onNotice = [this](const std::string& text) { notices.push_back(text); };
        made->onHistoryChanged = [this] { events.push_back("history"); };
        return made;
    }();

    // Stores the recording directly through history, so a test starts with sealed audio and a
    // waiting row, as after a failed dictation.
    CapturedAudioSession save(Date startedAt, const std::string& modelID = "assemblyai.streaming") {
        auto audio = recordingOf(1.0, startedAt);
        disk.store->history().saveRecoverableFailure(audio, modelID, {});
        return audio;
    }

    // Starts a trigger as the model does, without waiting for it.
    TaskHandle send(Trigger trigger) {
        // The lambda has its own reference to the coordinator and does not go through this.
        auto target = coordinator;
        return TaskHandle::start([target, trigger](std::stop_token) { return target->trigger(trigger); },
                                 "test-trigger");
    }
};

} // namespace

TEST_F(RecoveryCoordinatorTest, APassWithNothingSavedEndsQuietly) {
    runTask(coordinator->trigger(Trigger::startup));
    EXPECT_TRUE(notices.empty());
    // A purge that removes nothing reports no history change.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(coordinator->isPassRunning());
}

TEST_F(RecoveryCoordinatorTest, TheExpiryPurgeReportsHistoryBeforeTheFirstRecordingIsTried) {
    // Past the age at which a recording expires, while the one from an hour ago is not.
    const auto expired = save(disk.now() - 25h);
    const auto waiting = save(disk.now() - 1h);

    runTask(coordinator->trigger(Trigger::startup));

    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "history");
    EXPECT_EQ(events[1], "engine assemblyai.streaming");
    EXPECT_EQ(disk.row(expired.id)->recoverabilityState, RecoverabilityState::expired);
    EXPECT_EQ(disk.row(waiting.id)->recoverabilityState, RecoverabilityState::textSaved);
    // Empty for two reasons: the purge removed the expired audio, and the recovered one's audio
    // went once its text was saved.
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(notices, std::vector<std::string>{"Recovered a saved dictation with Universal Streaming. Its "
                                                "text is in History; it was not inserted anywhere."});
}

TEST_F(RecoveryCoordinatorTest, EachPassLogsOneLineOfOutcomesAndNeverAWordOfTheTakes) {
    save(disk.now() - 2h);
    save(disk.now() - 1h);
    // The first take is recovered; every engine fails the second.
    script = [this](RecoveryEngine& engine) {
        engine.transcript = "meet me at the harbour";
        // The list is empty only while the first engine is being made, so that one succeeds and
        // all later ones fail.
        if (!engines.empty())
            engine.finishError = WendralError::providerUnavailable("AssemblyAI");
    };
    LogCapture log;
    runTask(coordinator->trigger(Trigger::startup));
    live = true;
    runTask(coordinator->trigger(Trigger::wake));
    live = false;
    // Moves the clock to the end of the pause after one failed try; without this the last pass
    // would report the take as not due.
    disk.wallClock->advance(SavedDictationRecovery::pauseAfterTry(1));
    runTask(coordinator->trigger(Trigger::maintenance));

    const auto lines = log.messages("recovery");
    ASSERT_EQ(lines.size(), 2u) << "one per pass; the trigger during a dictation ran none";
    EXPECT_EQ(lines[0],
              "Recovery pass over 2 saved takes: 1 recovered, the text in History and not inserted; 1 "
              "still encrypted after every allowed engine failed, for the next try (asked for by the start)");
    EXPECT_EQ(lines[1],
              "Recovery pass over 1 saved take: 1 still encrypted after every allowed engine failed, "
              "for the next try (asked for by the hourly maintenance)");
    // Looks through the records of every category, not only those of recovery.
    for (const auto& record : log.records())
        EXPECT_EQ(record.message.find("harbour"), std::string::npos) << record.message;
}

TEST_F(RecoveryCoordinatorTest, TriggersDuringAPassCollapseIntoOneFurtherPass) {
    save(disk.now() - 1h);
    script = [](RecoveryEngine& engine) {
        engine.hangInFinish = true;
        engine.finishError = WendralError::providerUnavailable("AssemblyAI");
    };
    LogCapture log;
    auto first = send(Trigger::startup);
    // The pass must have begun before more triggers are sent, or they would not be queued behind
    // it.
    ASSERT_TRUE(waitUntil([&] { return engines.size() == 1; }));

    auto second = send(Trigger::startup);
    auto third = send(Trigger::startup);
    auto wake = send(Trigger::wake);
    auto maintenance = send(Trigger::maintenance);
    // Four triggers wait as three: the repeated startup is listed once, in order of first arrival.
    // The startup being served is not in the list.
    EXPECT_EQ(coordinator->pendingTriggers(),
              (std::vector<Trigger>{Trigger::startup, Trigger::wake, Trigger::maintenance}));

    // The running engine fails; the pass tries the on-device transcriber, then the queued
    // triggers make exactly one more pass over the same recording, which finds its next try
    // not due yet.
    script = [](RecoveryEngine& engine) { engine.finishError = WendralError::providerUnavailable("x"); };
    // Only the engine is cancelled, not the pass, so the pass takes this as one failed candidate
    // and goes on to the next.
    runTask(engines.front()->cancel()); // lets the hung finish end with an engine error
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && maintenance.isFinished(); }));
    // A queued caller finishes with the further pass that serves it, so all of them are done when
    // the last one is.
    EXPECT_TRUE(second.isFinished() && third.isFinished() && wake.isFinished());
    // One try of two candidates (the recording's engine, then the on-device transcriber).
    EXPECT_EQ(engines.size(), 2u);
    const auto lines = log.messages("recovery");
    ASSERT_EQ(lines.size(), 2u);
    // Its line names every trigger it serves.
    EXPECT_EQ(lines[1], "Recovery pass over 1 saved take: 1 still encrypted, its next try not due yet (asked for "
                        "by the start, the wake from sleep and the hourly maintenance)");
    EXPECT_FALSE(coordinator->isPassRunning());
    EXPECT_EQ(notices.back(),
              "A saved dictation is still encrypted and will be retried after the next recovery trigger.");
}

TEST_F(RecoveryCoordinatorTest, ATriggerDuringALiveDictationDropsTheQueueAndCancelsThePass) {
    const auto audio = save(disk.now() - 1h);
    script = [](RecoveryEngine& engine) { engine.hangInFinish = true; };
    auto first = send(Trigger::startup);
    ASSERT_TRUE(waitUntil([&] { return engines.size() == 1; }));
    auto queued = send(Trigger::wake);

    live = true;
    // This only asks the pass to stop, which is why the test still waits below for the first two
    // tasks to finish.
    runTask(coordinator->trigger(Trigger::networkRestored)); // returns at once
    EXPECT_TRUE(coordinator->pendingTriggers().empty());
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && queued.isFinished(); }));

    EXPECT_TRUE(engines.front()->cancelled);
    // Cancelling the pass, unlike a failing engine, must not move on to the next candidate.
    EXPECT_EQ(engines.size(), 1u);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    // No attempt is noted on the row: a try cut short by a dictation does not count as a failure.
    EXPECT_TRUE(disk.row(audio.id)->providerTrace.empty());
}

// A take said while a pass runs cuts it short, and a trigger during a take is held: either way
// the recording is recovered once no take is live, in the same run, not at the next start.
TEST_F(RecoveryCoordinatorTest, WhatADictationCutShortOrHeldBackRunsOnceItIsOver) {
    for (const bool cutShort : {true, false}) {
        SCOPED_TRACE(cutShort ? "a pass cut short" : "a trigger held back");
        const auto audio = save(disk.now() - 1h);
        // The fixture is shared by both rounds, so the first round's engines must go before the
        // second counts its own.
        engines.clear();
        script = [](RecoveryEngine& engine) { engine.hangInFinish = true; };
        if (cutShort) {
            auto first = send(Trigger::startup);
            ASSERT_TRUE(waitUntil([&] { return engines.size() == 1; }));
            live = true;
            // Cuts the pass short without a trigger of its own; what was left undone is remembered
            // for dictationEnded.
            coordinator->yieldToDictation();
            ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
        } else {
            live = true;
            runTask(coordinator->trigger(Trigger::wake)); // returns at once
        }
        // One engine when a pass was cut short, none when the trigger was held back, so the totals
        // expected below are 2 and 1.
        const std::size_t tried = engines.size();
        script = {};
        // Still live: nothing runs yet.
        coordinator->dictationEnded();
        // Gives a pass started by mistake the chance to run before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(engines.size(), tried);

        live = false;
        coordinator->dictationEnded();
        // The clock has not moved since the cut, so a cancelled try must not start the pause that
        // follows a failed one.
        ASSERT_TRUE(waitUntil([&] { return disk.items().empty() && !coordinator->isPassRunning(); }));
        EXPECT_EQ(engines.size(), tried + 1);
        EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::textSaved);
        // Once: a later end with nothing held back starts no pass.
        coordinator->dictationEnded();
        QCoreApplication::processEvents();
        EXPECT_FALSE(coordinator->isPassRunning());
        EXPECT_EQ(engines.size(), tried + 1);
    }
}

TEST_F(RecoveryCoordinatorTest, StopCancelsTheRunningPassAndWaitsForIt) {
    save(disk.now() - 1h);
    script = [](RecoveryEngine& engine) { engine.hangInFinish = true; };
    auto running = send(Trigger::startup);
    ASSERT_TRUE(waitUntil([&] { return engines.size() == 1; }));

    // Returns only once the pass has ended, so the checks that follow need no waiting.
    runTask(coordinator->stop());

    EXPECT_FALSE(coordinator->isPassRunning());
    EXPECT_TRUE(engines.front()->cancelled);
    EXPECT_EQ(disk.items().size(), 1u);
    EXPECT_TRUE(notices.empty());
    // The task that sent the trigger may finish a little after the pass, so it is waited for
    // before the fixture goes away.
    ASSERT_TRUE(waitUntil([&] { return running.isFinished(); }));
}

TEST_F(RecoveryCoordinatorTest, StopWithNothingRunningReturnsAtOnce) {
    // Must return by itself, since there is no pass whose end could release it.
    runTask(coordinator->stop());
    EXPECT_TRUE(coordinator->pendingTriggers().empty());
    EXPECT_FALSE(coordinator->isPassRunning());
}

TEST_F(RecoveryCoordinatorTest, AFailingPurgeIsTheOnlyNoticeAndTouchesNoRecording) {
    const auto expired = save(disk.now() - 25h);
    // Expiring a recording deletes its audio, so refusing the delete makes the purge itself fail.
    disk.refuse("recovery_audio", "DELETE");

    runTask(coordinator->trigger(Trigger::maintenance));

    ASSERT_EQ(notices.size(), 1u);
    // rfind from position 0 tests for a prefix; the rest of the notice is left open.
    EXPECT_EQ(notices.front().rfind("Saved dictation recovery could not run: ", 0), 0u) << notices.front();
    EXPECT_TRUE(engines.empty());
    // The row must not say expired while its audio is still stored.
    EXPECT_EQ(disk.row(expired.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);

    disk.allow("recovery_audio", "DELETE");
    // The failed purge leaves nothing behind that blocks the next one: another trigger simply
    // repeats it.
    runTask(coordinator->trigger(Trigger::maintenance));
    EXPECT_EQ(disk.row(expired.id)->recoverabilityState, RecoverabilityState::expired);
}

// One recording that cannot be opened must not hold back the others of the pass.
TEST_F(RecoveryCoordinatorTest, UnreadableOrUnrebuildableAudioKeepsItsRecordingAndThePassGoesOn) {
    // Saved oldest first, the order in which the notices below are expected, with the good
    // recording last so that it is reached only if both failures are passed over.
    const auto damaged = save(disk.now() - 3h);
    const auto halfSample = save(disk.now() - 2h);
    const auto fine = save(disk.now() - 1h);
    // Four arbitrary bytes cannot be opened with the key, so this recording fails at decryption.
    disk.execute("UPDATE recovery_audio SET ciphertext = x'00010203' WHERE session_id = '" +
                 damaged.id.toString() + "'");
    // Three bytes are one and a half 16-bit samples. Sealed with the proper key they open without
    // error, so the failure comes only when the audio is rebuilt.
    const std::vector<std::uint8_t> odd{1, 2, 3};
    const auto sealedOdd = disk.store->vault().seal(odd, CryptoVault::KeyPurpose::recoveryAudio);
    // Writes past history, straight to the table, because saving through history would reject such
    // audio.
    storeCore(*disk.store).write([&](WriteTransaction& transaction) {
        transaction.execute("UPDATE recovery_audio SET ciphertext = ? WHERE session_id = ?", sealedOdd,
                            halfSample.id);
    });

    runTask(coordinator->trigger(Trigger::startup));

    EXPECT_EQ(notices,
              (std::vector<std::string>{
                  "A saved dictation remains encrypted because its recovery data could not be opened.",
                  "A saved dictation remains encrypted because its audio could not be rebuilt.",
                  "Recovered a saved dictation with Universal Streaming. Its text is in History; it was not "
                  "inserted anywhere.",
              }));
    // Both failed recordings stay stored and their rows still say so; only the recovered one's
    // audio is gone.
    EXPECT_EQ(disk.items().size(), 2u);
    EXPECT_EQ(disk.row(damaged.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_EQ(disk.row(halfSample.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_EQ(disk.row(fine.id)->recoverabilityState, RecoverabilityState::textSaved);
}
