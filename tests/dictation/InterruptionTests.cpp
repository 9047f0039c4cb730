/*
 * Checks what becomes of a dictation's audio and words when sleep, a quit, a sign-out or a failing
 * engine ends it. The tests bring a take to listening or hand a ready-made recording to the
 * recovery side, then call a handler and read back the notice, the state, the history row and the
 * number of sealed recordings. Audio the store refuses stays in memory until a retry, a discard or
 * a sign-out settles it. The refusing trigger and the sealed recordings live in the store and
 * outlast a controller reset, so the sleep table clears both after each row.
 */
#include "dictation/ControllerFixture.h"

#include "dictation/PersistedRecoveryCoordinator.h"
#include "dictation/RecoveryAudioQueue.h"
#include "model/ModelCatalog.h"
#include "support/TakeTestAccess.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto sleepSaved = "Sleep interrupted dictation. Encrypted recovery audio is saved for retry.";
constexpr auto sleepHeld =
    "Sleep interrupted dictation. The audio remains in memory and encrypted saving will retry after wake.";
constexpr auto quitHeld =
    "Tolvane kept this dictation in memory because encrypted recovery storage is temporarily "
    "unavailable. Quit was canceled, and saving will retry automatically.";
constexpr auto safelyStored = "Encrypted recovery audio is safely stored on this computer.";

// Sleep, quit and sign-out against the controller over the real store; sealing is refused for
// real with a RAISE(ABORT) trigger on the recovery table.
class InterruptionTest : public ControllerFixture {
protected:
    // The trigger has a fixed name and is created without IF NOT EXISTS, so a second call before
    // allowSealing fails in SQLite. The history tables stay writable, which is how a row can still
    // save text while its audio is refused.
    void refuseSealing() {
        execute("CREATE TRIGGER refuse_sealing BEFORE INSERT ON recovery_audio "
                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    // Fails when the trigger is absent, hence the guards on sealingFails in the tables.
    void allowSealing() { execute("DROP TRIGGER refuse_sealing"); }
    void execute(const std::string& sql) {
        storeCore(*store).write([&](WriteTransaction& tx) { tx.execute(sql); });
    }

    // Presses and speaks until the dictation listens, with `partial` as the live transcript.
    Uuid listenWith(const std::string& partial, CleanupLevel level = CleanupLevel::light) {
        // An empty partial leaves the script untouched, so a caller that wants none must have
        // cleared defaultScript itself.
        if (!partial.empty())
            speech->defaultScript.partials = {partial};
        press(DictationOperation::dictation, level);
        // Arming reads the library on a worker thread: wait in real time, not virtual time.
        waitUntil([this] { return c().state() == DictationState::listening(); });
        speak(400);
        EXPECT_EQ(c().state(), DictationState::listening());
        return *c().currentSessionID();
    }

    // A recording no take made, with a fresh random id on each call, so two of them do not share a
    // history row. Each frame's 1600 bytes are 800 samples of two bytes, and the two numbers have
    // to change together.
    CapturedAudioSession heldRecording() {
        CapturedAudioSession audio;
        audio.id = Uuid::random();
        audio.startedAt = wallClock->now() - 1min;
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = QByteArray(1600, '\x11');
        frame.sampleCount = 800;
        audio.frames = {frame, frame};
        return audio;
    }
};

// ---- Sleep ----

TEST_F(InterruptionTest, SleepWhileIdleOnlyStopsBackgroundWork) {
    time.run(c().interruptions().handleSystemSleep());
    EXPECT_FALSE(c().lastNotice());
    EXPECT_EQ(c().state(), DictationState::idle());
    EXPECT_EQ(historyChanges, 0);
}

// The sleep table: each row interrupts a listening dictation (the Raw and Clean roads) and
// checks the notice, the history row, the recovery audio and the final state.
TEST_F(InterruptionTest, SleepSecuresALiveDictationAsTheTableSays) {
    struct Row {
        const char* name;
        CleanupLevel road;
        std::string partial;
        std::optional<std::string> inserted; // what an earlier insertion put in the field
        bool sealingFails;
        const char* notice;
        std::optional<std::string> rowText;
        RecoverabilityState recoverability;
        InsertionOutcome outcome;
    };
    const std::vector<Row> rows{
        {"clean, sealed", CleanupLevel::light, "so the plan is", std::nullopt, false, sleepSaved,
         "so the plan is", RecoverabilityState::audioEncryptedForRetry, InsertionOutcome::notAttempted},
        {"raw, sealing fails", CleanupLevel::none, "so the plan is", std::nullopt, true, sleepHeld,
         "so the plan is", RecoverabilityState::textSaved, InsertionOutcome::notAttempted},
        {"empty partial, sealed: the store's own row", CleanupLevel::light, "", std::nullopt, false,
         sleepSaved, "", RecoverabilityState::audioEncryptedForRetry, InsertionOutcome::notAttempted},
        // After an insertion, sleep records what reached the field, as the failure path does.
        {"after insertion", CleanupLevel::light, "so the plan", std::string("So the plan is set."), false,
         sleepSaved, "So the plan is set.", RecoverabilityState::audioEncryptedForRetry,
         InsertionOutcome::pasteboardPaste},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller for each row, so no session, notice or retry loop carries over; the
        // store and its trigger stay.
        controller.reset();
        // Without this the third row, whose partial is empty, would still hear the second row's
        // words, since listenWith only sets a partial that is not empty.
        speech->defaultScript = {};
        if (row.sealingFails)
            refuseSealing();
        const Uuid id = listenWith(row.partial, row.road);
        if (row.inserted) {
            TakeTestAccess::textLanded(*c().activeSession(), *row.inserted,
                                       InsertionOutcome::pasteboardPaste);
        }

        time.run(c().interruptions().handleSystemSleep());

        EXPECT_EQ(c().lastNotice(), row.notice);
        EXPECT_EQ(c().state(), DictationState::idle());
        EXPECT_FALSE(c().currentSessionID());
        const auto stored = historyRow(id);
        if (row.sealingFails) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(recoveryItemCount(), 0u);
            // The refused audio is owed in three places at once: its id waits for a reset, the
            // retry loop runs, and a quit would still have something to secure.
            EXPECT_TRUE(c().recovery().sessionIDsAwaitingReset().count(id));
            EXPECT_TRUE(c().recovery().retryTask());
            EXPECT_TRUE(c().interruptions().needsTerminationRecovery());
        } else {
            EXPECT_EQ(recoveryItemCount(), 1u);
        }
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->rawText, row.rowText);
        EXPECT_EQ(stored->finalText, row.rowText);
        EXPECT_EQ(stored->recoverabilityState, row.recoverability);
        EXPECT_EQ(stored->insertionOutcome, row.outcome);

        // The order matters. Held audio is dropped while the trigger still refuses it, so it
        // cannot be sealed on the way out; then the trigger goes, and the sign-out purges what was
        // sealed. A recording left from the first row would make the second find 1 item where it
        // expects 0.
        time.run(c().interruptions().discardUnsavedRecoveryAudio());
        if (row.sealingFails)
            allowSealing();
        time.run(c().interruptions().prepareForSignOut());
    }
}

// ---- Quit ----

TEST_F(InterruptionTest, QuitWhileIdleAnswersByWhatIsHeldInMemory) {
    EXPECT_FALSE(c().interruptions().needsTerminationRecovery());

    refuseSealing();
    const auto audio = heldRecording();
    EXPECT_FALSE(c().recovery().saveRecoveryAudio(audio, "deepgram.nova-3"));
    EXPECT_TRUE(c().interruptions().needsTerminationRecovery());

    // Still refused: quitting is not safe and the retry loop runs.
    c().setLastNotice(std::nullopt);
    // This recording belongs to no live take and is held only in memory, so the answer is false,
    // unlike for the refused live take in the quit table, which has a journal behind it.
    EXPECT_FALSE(time.run(c().interruptions().handleTerminationRequest()));
    EXPECT_EQ(c().lastNotice(), quitHeld);
    EXPECT_TRUE(c().recovery().retryTask());
    EXPECT_EQ(c().interruptions().terminationAudioSummary(),
              "no take was unfinished; audio held in memory still cannot be saved encrypted");

    // Storable again: quitting is safe with no notice of its own.
    allowSealing();
    c().setLastNotice(std::nullopt);
    // Once the trigger is gone, the same request ends with the held audio sealed and answers true.
    // The notice was cleared first because the refused request above left quitHeld in it.
    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest()));
    EXPECT_FALSE(c().lastNotice());
    EXPECT_EQ(c().interruptions().terminationAudioSummary(),
              "no take was unfinished; audio held in memory is now saved encrypted");
    EXPECT_FALSE(c().interruptions().needsTerminationRecovery());
    EXPECT_EQ(historyRow(audio.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
}

// The quit table: a listening dictation (Raw and Clean roads) is secured without a teardown.
TEST_F(InterruptionTest, QuitSecuresALiveDictationAsTheTableSays) {
    struct Row {
        const char* name;
        CleanupLevel road;
        std::optional<std::string> inserted;
        bool sealingFails;
        bool safe;
        std::optional<std::string> notice;
        std::string rowText;
        RecoverabilityState recoverability;
        InsertionOutcome outcome;
        DictationState state;
        // What the quit's log line is told about the audio.
        std::string audioSaid;
    };
    const std::vector<Row> rows{
        {"clean, sealed", CleanupLevel::light, std::nullopt, false, true, std::nullopt, "meet me at",
         RecoverabilityState::audioEncryptedForRetry, InsertionOutcome::notAttempted,
         DictationState::listening(), "audio was kept, saved encrypted for recovery"},
        // The database refuses the recording, but the take's journal holds it for the next start.
        {"raw, sealing fails", CleanupLevel::none, std::nullopt, true, true, std::string(quitHeld),
         "meet me at", RecoverabilityState::textSaved, InsertionOutcome::notAttempted,
         DictationState::failed("Waiting to save recovery audio"),
         "could not be saved encrypted and is held in memory"},
        {"after insertion", CleanupLevel::light, std::string("Meet me at noon."), false, true, std::nullopt,
         "Meet me at noon.", RecoverabilityState::audioEncryptedForRetry,
         InsertionOutcome::accessibilityReplacement, DictationState::listening(),
         "audio was kept, saved encrypted for recovery"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        controller.reset();
        speech->defaultScript = {};
        if (row.sealingFails)
            refuseSealing();
        const Uuid id = listenWith("meet me at", row.road);
        if (row.inserted) {
            TakeTestAccess::textLanded(*c().activeSession(), *row.inserted,
                                       InsertionOutcome::accessibilityReplacement);
        }
        ASSERT_TRUE(c().interruptions().needsTerminationRecovery());

        EXPECT_EQ(time.run(c().interruptions().handleTerminationRequest()), row.safe);

        const std::string& said = c().interruptions().terminationAudioSummary();
        EXPECT_NE(said.find(row.audioSaid), std::string::npos) << said;
        // Leaving out the first letter lets one search catch both "meet me at" and "Meet me at
        // noon.", whatever the case of the m.
        EXPECT_EQ(said.find("eet me"), std::string::npos) << "a dictated word in the log: " << said;
        EXPECT_EQ(c().lastNotice(), row.notice);
        EXPECT_EQ(c().state(), row.state);
        EXPECT_EQ(c().currentSessionID(), id); // no teardown: the process is about to end
        const auto stored = historyRow(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->rawText, row.rowText);
        EXPECT_EQ(stored->recoverabilityState, row.recoverability);
        EXPECT_EQ(stored->insertionOutcome, row.outcome);
        EXPECT_EQ(c().recovery().sessionIDsAwaitingReset().count(id), row.sealingFails ? 1u : 0u);

        if (row.sealingFails) {
            // Kept open: once the store takes the audio, the loop releases the waiting session.
            allowSealing();
            // No new request is made: settling lets the retry loop reach its next attempt, which
            // seals the audio, posts the notice and releases the session.
            ASSERT_TRUE(settleIdle());
            EXPECT_EQ(c().lastNotice(), safelyStored);
            EXPECT_TRUE(c().recovery().sessionIDsAwaitingReset().empty());
            EXPECT_FALSE(c().recovery().retryTask());
            EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
            EXPECT_EQ(historyRow(id)->rawText, "meet me at");
        }
        // In the sealed rows the take is still listening here, so the sign-out both ends it and
        // purges its audio before the next row.
        time.run(c().interruptions().prepareForSignOut());
    }
}

// An engine whose cancel never returns holds neither the quit nor the recording: the audio is
// sealed first, and the engine is left behind after its moment.
TEST_F(InterruptionTest, AQuitEndsWhenTheEnginesCancelNeverReturns) {
    speech->defaultScript.hangCancel = true;
    const Uuid id = listenWith("meet me at");
    LogCapture log;
    const auto asked = time.now();
    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest(), std::chrono::seconds(10)));
    // The cancel is given 1000 ms, as the log line below says; three seconds leaves room for the
    // sealing and still fails if the quit waits for the engine.
    EXPECT_LE(time.now() - asked, std::chrono::seconds(3));
    EXPECT_NE(c().interruptions().terminationAudioSummary().find("audio was kept, saved encrypted for recovery"),
              std::string::npos)
        << c().interruptions().terminationAudioSummary();
    EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    const auto lines = log.messages("dictation");
    // Without this check the test would also pass if the engine's cancel had simply returned.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("The engine's cancel did not end within 1000 ms") != std::string::npos;
    }));
    // Sealed in time: nothing is left for a quit out of time to name.
    EXPECT_EQ(c().interruptions().leaveUnsealedAtQuit(), "");
}

// A take said while an earlier take's recording is being recovered stops that pass only for
// its own time: once it is over, the recording is recovered in the same run.
TEST_F(InterruptionTest, ATakeSaidDuringARecoveryLetsItFinishOnceTheTakeIsOver) {
    // Written straight to the history store, so the recovery side holds nothing in memory and the
    // pass must find the recording there.
    const auto saved = heldRecording();
    store->history().saveRecoverableFailure(saved, "deepgram.nova-3", [](const std::string& id) {
        const auto* model = catalog::speechModel(id);
        return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
    });
    // The pass must still be at work when the take comes, so its engine is made to hang at the
    // finish.
    speech->defaultScript.hangFinish = true;
    const auto coordinator = c().recovery().persistedRecoveryCoordinator();
    const TaskHandle pass = TaskHandle::start(
        [coordinator](std::stop_token) {
            return coordinator->trigger(PersistedRecoveryCoordinator::Trigger::startup);
        },
        "test recovery pass");
    ASSERT_TRUE(time.runUntil([&] { return !speech->made.empty(); }, std::chrono::seconds(10)));
    // Cleared only once the pass has made its engine: earlier and the pass could finish by itself,
    // later and the dictated take would hang as well.
    speech->defaultScript.hangFinish = false;

    dictate();
    // The pass is over although its engine hung, so the take must have stopped it.
    EXPECT_TRUE(pass.isFinished());
    // The test triggers no second pass, so the count falls to 0 only if recovery picks up again by
    // itself after the take.
    ASSERT_TRUE(time.runUntil([&] { return recoveryItemCount() == 0; }, std::chrono::minutes(1)));
    EXPECT_EQ(historyRow(saved.id)->recoverabilityState, RecoverabilityState::textSaved);
}

TEST_F(InterruptionTest, DiscardingBeforeQuitDropsOnlyWhatIsInMemory) {
    // Sealed before the trigger exists, while the second recording is refused after it, which
    // gives one recording in the store and one in memory.
    const auto stored = heldRecording();
    ASSERT_TRUE(c().recovery().saveRecoveryAudio(stored, "deepgram.nova-3"));
    refuseSealing();
    const auto held = heldRecording();
    ASSERT_FALSE(c().recovery().saveRecoveryAudio(held, "deepgram.nova-3"));

    time.run(c().interruptions().discardUnsavedRecoveryAudio());

    EXPECT_FALSE(c().interruptions().needsTerminationRecovery());
    EXPECT_TRUE(c().recovery().sessionIDsAwaitingReset().empty());
    EXPECT_FALSE(c().recovery().retryTask());
    EXPECT_EQ(recoveryItemCount(), 1u);
    EXPECT_EQ(historyRow(stored.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
    EXPECT_FALSE(historyRow(held.id));
}

// ---- Sign-out ----

TEST_F(InterruptionTest, SignOutPurgesHeldAndStoredRecoveryAudio) {
    const auto stored = heldRecording();
    ASSERT_TRUE(c().recovery().saveRecoveryAudio(stored, "deepgram.nova-3"));
    refuseSealing();
    ASSERT_FALSE(c().recovery().saveRecoveryAudio(heldRecording(), "deepgram.nova-3"));
    // With sealing possible again, the sign-out could store the held audio; the count of 0 below
    // shows that it is not left behind.
    allowSealing();

    EXPECT_TRUE(time.run(c().interruptions().prepareForSignOut()));

    EXPECT_FALSE(c().lastNotice());
    EXPECT_FALSE(c().interruptions().needsTerminationRecovery());
    EXPECT_FALSE(c().recovery().retryTask());
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_EQ(historyRow(stored.id)->recoverabilityState, RecoverabilityState::expired);
}

TEST_F(InterruptionTest, ASignOutWhosePurgeFailsSaysSoAfterEndingTheDictation) {
    // This one is sealed first so the purge has something to delete: a row trigger does not fire
    // on an empty table.
    ASSERT_TRUE(c().recovery().saveRecoveryAudio(heldRecording(), "deepgram.nova-3"));
    listenWith("half a sentence");
    execute("CREATE TRIGGER refuse_purge BEFORE DELETE ON recovery_audio "
            "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");

    EXPECT_FALSE(time.run(c().interruptions().prepareForSignOut()));

    ASSERT_TRUE(c().lastNotice());
    // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
    // colon is left unchecked.
    EXPECT_EQ(c().lastNotice()->rfind("Encrypted recovery audio could not be purged during sign-out: ", 0),
              0u);
    EXPECT_EQ(c().state(), DictationState::idle());
    EXPECT_FALSE(c().currentSessionID());
    // The earlier recording is still there since its delete was aborted, and the live take that
    // was ended added none.
    EXPECT_EQ(recoveryItemCount(), 1u);
}

// ---- The retry loop ----

TEST_F(InterruptionTest, TheRetryLoopBacksOffToAMinuteOnTheContinuousClock) {
    std::vector<double> attempts;
    const auto origin = time.now();
    refuseSealing();
    // Nothing else sleeps in an idle controller, so every deadline reached is one retry.
    const auto audio = heldRecording();
    ASSERT_FALSE(c().recovery().saveRecoveryAudio(audio, "deepgram.nova-3"));
    ASSERT_TRUE(c().recovery().retryTask());

    // Waits of 2, 4, 8, 16 and 32 s double, then stay at 60: the sums are 2, 6, 14, 30, 62, 122
    // and 182 s after the first refusal.
    const std::vector<int> retrySeconds{2, 6, 14, 30, 62, 122, 182};
    for (int expected : retrySeconds) {
        ASSERT_TRUE(time.advanceToNextDeadline());
        attempts.push_back(std::chrono::duration<double>(time.now() - origin).count());
        EXPECT_TRUE(c().interruptions().needsTerminationRecovery());
        // Failed retries stay silent; the notice comes with the one that succeeds.
        EXPECT_FALSE(c().lastNotice()) << "at " << expected << " s";
    }
    EXPECT_EQ(attempts, std::vector<double>(retrySeconds.begin(), retrySeconds.end()));

    allowSealing();
    // The eighth wait is again 60 s, so the audio is sealed at 182 + 60 = 242 s and not at the
    // moment the store recovers.
    ASSERT_TRUE(time.advanceToNextDeadline());
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(time.now() - origin).count(), 242.0);
    EXPECT_EQ(c().lastNotice(), safelyStored);
    EXPECT_FALSE(c().recovery().retryTask());
    EXPECT_FALSE(c().recovery().retryGeneration());
    EXPECT_TRUE(c().recovery().sessionIDsAwaitingReset().empty());
    EXPECT_EQ(recoveryItemCount(), 1u);
}

TEST_F(InterruptionTest, AKeyPressThatStoresTheHeldAudioLetsTheWaitingLoopFinishQuietly) {
    refuseSealing();
    ASSERT_FALSE(c().recovery().saveRecoveryAudio(heldRecording(), "deepgram.nova-3"));
    ASSERT_TRUE(c().recovery().retryTask());
    allowSealing();

    // The press deals with the held audio before it records, so with the store working again it is
    // not turned away.
    press();
    EXPECT_NE(c().lastNotice(),
              "Tolvane is still securing your previous dictation. New recording is paused so no "
              "audio can accumulate only in memory.");
    c().cancelDictation();
    ASSERT_TRUE(settleIdle());
    // The first retry is due 2 s after the refusal, so 5 s is enough for the loop to wake, find
    // nothing left and end.
    ASSERT_TRUE(time.runUntil([this] { return !c().recovery().retryTask(); }, 5s));
    EXPECT_TRUE(c().recovery().sessionIDsAwaitingReset().empty());
    EXPECT_EQ(recoveryItemCount(), 1u);
}

TEST_F(InterruptionTest, SignOutDuringARetryWaitEndsTheLoopWithoutANotice) {
    refuseSealing();
    ASSERT_FALSE(c().recovery().saveRecoveryAudio(heldRecording(), "deepgram.nova-3"));
    // The trigger is still in place: a sign-out drops the audio instead of sealing it, so refused
    // inserts cannot make it fail.
    EXPECT_TRUE(time.run(c().interruptions().prepareForSignOut()));
    // Five minutes is longer than the 60 s cap between retries, so a loop that survived the
    // sign-out would have woken by then.
    time.advance(5min, 1s);
    EXPECT_FALSE(c().lastNotice());
    EXPECT_FALSE(c().recovery().retryTask());
}

// ---- The failure path ----

TEST_F(InterruptionTest, AFailingEngineSealsTheAudioAndShowsTheErrorForAMoment) {
    struct Row {
        const char* name;
        bool sealingFails;
        std::string suffix;
        RecoverabilityState recoverability;
    };
    const std::vector<Row> rows{
        {"sealed", false, " Encrypted recovery audio was saved on this computer and expires in 24 hours.",
         RecoverabilityState::audioEncryptedForRetry},
        {"held", true, " The audio is still held in memory and encrypted saving will retry automatically.",
         RecoverabilityState::textSaved},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        controller.reset();
        speech->defaultScript = {};
        speech->defaultScript.finishError =
            std::make_exception_ptr(WendralError::providerUnavailable("Deepgram"));
        // With a fallback engine the take would go on there instead of failing.
        preferences->fallbacks = {};
        setField("", TextRange{0, 0});
        if (row.sealingFails)
            refuseSealing();
        const Uuid id = listenWith("ship it on friday");
        release();
        ASSERT_TRUE(
            time.runUntil([this] { return c().state().kind() == DictationState::Case::failed; }, 1min));
        const auto failedAt = time.now();
        EXPECT_EQ(c().lastNotice(), "Deepgram is unavailable." + row.suffix);
        ASSERT_TRUE(settleIdle());
        // The failed state has to last at least 900 ms of virtual time before the controller goes
        // idle, so the error can be read.
        EXPECT_GE(time.now() - failedAt, 900ms);
        const auto stored = historyRow(id);
        ASSERT_TRUE(stored);
        // The rule-passed partial went into the field at release: the row records what the
        // user already has, not the raw partial.
        EXPECT_EQ(fieldText(), "Ship it on friday");
        EXPECT_EQ(stored->rawText, "Ship it on friday");
        EXPECT_EQ(stored->insertionOutcome, InsertionOutcome::accessibilityReplacement);
        EXPECT_EQ(stored->recoverabilityState, row.recoverability);
        EXPECT_EQ(c().lastResult()->id, id);
        EXPECT_EQ(c().recovery().sessionIDsAwaitingReset().count(id), row.sealingFails ? 1u : 0u);
        if (row.sealingFails) {
            allowSealing();
            time.run(c().interruptions().discardUnsavedRecoveryAudio());
        }
    }
}

TEST_F(InterruptionTest, AFailureForASessionThatIsNoLongerCurrentChangesNothing) {
    // This take is never made the active one. It gets a recording so that an unwanted save would
    // show up in the count.
    auto stale = std::make_shared<Take>();
    TakeTestAccess::recording(*stale) = heldRecording();
    time.run(c().handleSessionFailure(stale, std::make_exception_ptr(WendralError::emptyTranscript())));
    EXPECT_FALSE(c().lastNotice());
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_EQ(c().state(), DictationState::idle());
}

TEST_F(InterruptionTest, AFailingSessionWithoutAudioGetsTheBareErrorAndNoRow) {
    speech->defaultScript.finishError = std::make_exception_ptr(WendralError::emptyTranscript());
    const Uuid id = listenWith("words");
    // The partial "words" was heard, yet without audio there is nothing to recover, so neither a
    // row nor a sealed recording is written.
    TakeTestAccess::recording(*c().activeSession()) = CapturedAudioSession{}; // recorded nothing at all
    // Held here because the failure ends the active session while the handler still works on it.
    const auto session = c().activeSession();
    time.run(c().handleSessionFailure(session, std::make_exception_ptr(WendralError::emptyTranscript())));
    EXPECT_EQ(c().lastNotice(), "No speech was detected.");
    EXPECT_FALSE(historyRow(id));
    EXPECT_EQ(recoveryItemCount(), 0u);
    EXPECT_EQ(c().state(), DictationState::idle());
}

} // namespace
} // namespace tolvane::testing
