// A take is on disk from its first second: its journal holds the recording as it is captured and
// goes once the row is written. What a process killed at any moment of a take leaves is settled
// by the next start, once: the take's row is there, or its recording waits for recovery, and
// never both; a journal another process still writes, or one the database cannot take yet,
// stays for later.
#include "dictation/ControllerFixture.h"

#include <fstream>
#include <iterator>

#include <QProcess>
#include <SQLiteCpp/Database.h>

#include "dictation/TakeOnDisk.h"
#include "support/ChildProcess.h"
#include "support/SmallDisk.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

class TakeJournals : public ControllerFixture {
protected:
    void SetUp() override {
        // Start-up's warm-up has loaded the keys: a journal never asks the keyring itself.
        store->vault().key(CryptoVault::KeyPurpose::transcript);
        store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    }
    std::filesystem::path journals() const {
        return TakeJournal::folderIn(store->databasePath().parent_path());
    }
    bool onDisk(const Uuid& id) const {
        return std::filesystem::exists(TakeJournal::fileFor(journals(), id));
    }
    // What a process killed at this moment of the take leaves behind.
    Uuid leftBehind(bool withText, std::optional<InsertionOutcome> landing, std::size_t audioBytes = 48000) {
        const Uuid id = Uuid::random();
        auto journal = TakeJournal::begin(journals(), id, store->vault(),
                                          {wallClock->now(), whisper, "Built-in microphone"});
        Bytes voice(audioBytes);
        for (std::size_t i = 0; i < voice.size(); ++i)
            voice[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 7));
        journal->appendAudio(voice);
        journal->flushAudio();
        if (withText)
            journal->recordText(
                {"hello there", "Hello there.", TakeJournal::Road::lateText, "com.example.editor"});
        if (landing)
            journal->recordLanding(*landing);
        return id; // the journal object goes as the process did: the file stays
    }
    DictationResult storedRow(const Uuid& id, std::string text, InsertionOutcome outcome,
                              RecoverabilityState recoverability) {
        DictationResult row;
        row.id = id;
        row.createdAt = wallClock->now();
        row.rawText = row.finalText = std::move(text);
        row.insertionOutcome = outcome;
        row.recoverabilityState = recoverability;
        store->history().saveDictation(row);
        return row;
    }
    std::size_t recordingsOf(const Uuid& id) {
        std::size_t count = 0;
        for (const auto& item : store->history().recoveryAudioItems())
            count += item.sessionID == id;
        return count;
    }

    static constexpr const char* whisper = "local.parakeet-mlx-0.6b-v2";
};

TEST_F(TakeJournals, ATakeIsOnDiskFromItsFirstSecondUntilItsRowIsWritten) {
    preferences->speech = whisper;
    speech->scripts[whisper].finishDelay = 2500ms;
    speech->transcripts = {"words said before a kill"};
    press(DictationOperation::dictation, CleanupLevel::none);
    const Uuid id = c().currentSessionID().value();
    speakVoice(1500);
    ASSERT_TRUE(onDisk(id));
    std::ifstream file(TakeJournal::fileFor(journals(), id), std::ios::binary);
    const Bytes whileHeld{std::istreambuf_iterator<char>(file), {}};
    // Written a second at a time while the key is held.
    EXPECT_GE(TakeJournal::read(whileHeld, id, store->vault()).audio.size(), TakeJournal::audioChunkBytes);
    release();
    time.sleeps->advance(200ms);
    time.settle();
    // Released, its final still a while off: everything said is on disk.
    ASSERT_TRUE(onDisk(id));
    EXPECT_TRUE(TakeJournal::claimAbandoned(journals()).empty()) << "a live take's journal is never claimed";
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(time.runUntil([&] { return historyRow(id).has_value(); }, 60s));
    EXPECT_FALSE(onDisk(id)) << "the row is written: the journal goes";
}

// Takes whose fate is to leave nothing: their journal goes the moment that is known, not when
// the take is torn down, so no kill in between brings them back at the next start.
TEST_F(TakeJournals, ACancelledOrPrivateTakeLeavesNoJournal) {
    const auto journalsLeft = [&] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(journals()))
            ++count;
        return count;
    };
    {
        SCOPED_TRACE("cancelled");
        press(DictationOperation::dictation, CleanupLevel::none);
        const Uuid id = c().currentSessionID().value();
        speakVoice(1500);
        ASSERT_TRUE(onDisk(id));
        c().cancelDictation();
        EXPECT_EQ(journalsLeft(), 0u) << "nothing of a cancelled take may come back at the next start";
        ASSERT_TRUE(settleIdle());
    }
    {
        SCOPED_TRACE("a secure field found while the take armed");
        ax->at(field).subrole = "AXSecureTextField";
        press(DictationOperation::dictation, CleanupLevel::none);
        speak(200);
        ASSERT_TRUE(time.runUntil([this] { return c().state().kind() == DictationState::Case::failed; }, 5s));
        EXPECT_EQ(journalsLeft(), 0u) << "a recording of a private field is never kept";
        ASSERT_TRUE(settleIdle());
    }
}

// Where each take stood when its process was killed, and what the next start makes of it.
TEST_F(TakeJournals, TheNextStartSettlesEveryTakeAKillLeftOnce) {
    struct Case {
        const char* name;
        std::function<Uuid()> leave;
        std::function<void(const Uuid&)> expect;
    };
    const std::vector<Case> cases = {
        {"killed while recording", [&] { return leftBehind(false, std::nullopt); },
         [&](const Uuid& id) {
             EXPECT_EQ(recordingsOf(id), 1u) << "the recording goes to recovery, to be transcribed";
             ASSERT_TRUE(historyRow(id));
             EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
         }},
        {"killed after the final, before its landing was known",
         [&] { return leftBehind(true, std::nullopt); },
         [&](const Uuid& id) {
             ASSERT_TRUE(historyRow(id));
             EXPECT_EQ(historyRow(id)->finalText, "Hello there.");
             EXPECT_EQ(historyRow(id)->rawText, "hello there");
             EXPECT_EQ(historyRow(id)->targetBundleIdentifier, "com.example.editor");
             // It may have landed: a paste sent that nothing showed arriving, kept for the user.
             EXPECT_EQ(historyRow(id)->insertionOutcome, InsertionOutcome::pasteboardPasteUnverified);
             EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::textSaved);
             EXPECT_EQ(recordingsOf(id), 0u);
         }},
        {"killed after the insertion",
         [&] { return leftBehind(true, InsertionOutcome::accessibilityReplacement); },
         [&](const Uuid& id) {
             ASSERT_TRUE(historyRow(id));
             EXPECT_EQ(historyRow(id)->insertionOutcome, InsertionOutcome::accessibilityReplacement);
             EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::notNeeded);
             EXPECT_EQ(recordingsOf(id), 0u);
         }},
        {"killed with its finished row written",
         [&] {
             const Uuid id = leftBehind(true, InsertionOutcome::accessibilityReplacement);
             storedRow(id, "The finished row.", InsertionOutcome::accessibilityReplacement,
                       RecoverabilityState::notNeeded);
             return id;
         },
         [&](const Uuid& id) {
             EXPECT_EQ(historyRow(id)->finalText, "The finished row.");
             EXPECT_EQ(recordingsOf(id), 0u);
         }},
        {"killed with only the early row written",
         [&] {
             const Uuid id = leftBehind(true, InsertionOutcome::accessibilityReplacement);
             storedRow(id, "hello", InsertionOutcome::accessibilityReplacement,
                       RecoverabilityState::textSaved);
             return id;
         },
         [&](const Uuid& id) { EXPECT_EQ(historyRow(id)->finalText, "Hello there."); }},
        {"killed after its recording was sealed for recovery",
         [&] {
             const Uuid id = leftBehind(false, std::nullopt);
             CapturedAudioSession audio = CapturedAudioSession::restoreFromRecoveryAudio(
                 id, QByteArray(32000, '\x21'), wallClock->now(), "Built-in microphone");
             store->history().saveRecoverableFailure(
                 audio, whisper, [](const std::string&) { return std::optional<SpeechModelDescriptor>(); });
             return id;
         },
         [&](const Uuid& id) { EXPECT_EQ(recordingsOf(id), 1u) << "never both recovered"; }},
        {"its text chunk cut short by the kill",
         [&] {
             const Uuid id = leftBehind(true, std::nullopt);
             const auto path = TakeJournal::fileFor(journals(), id);
             std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
             return id;
         },
         [&](const Uuid& id) {
             EXPECT_EQ(recordingsOf(id), 1u) << "what came before the damage is recovered";
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Uuid id = each.leave();
        ASSERT_TRUE(onDisk(id));
        const TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
        EXPECT_EQ(settled.left, 0);
        EXPECT_FALSE(onDisk(id));
        each.expect(id);
        // Settled once: a second start finds nothing more to do.
        const TakeOnDisk::Settled again = TakeOnDisk::settleAbandoned(*store);
        EXPECT_EQ(again.rowsWritten + again.recordingsSaved + again.alreadyKept + again.left, 0);
    }
}

// A copy started while the last one winds down leaves that one's journals alone; so does a
// start that finds the database held by another program: each is settled once it can be.
TEST_F(TakeJournals, AJournalStaysWhileItsWriterLivesOrTheDatabaseIsHeld) {
    const Uuid windingDown = leftBehind(true, std::nullopt);
    QProcess oldCopy;
    endWithThisProcess(oldCopy);
    // The lock is flock's own; the shell it runs holds none and ends with our pipe.
    oldCopy.start("flock", {"--exclusive", "--nonblock", "--close",
                            QString::fromStdString(TakeJournal::fileFor(journals(), windingDown)),
                            "--command", "echo locked; read ignored"});
    ASSERT_TRUE(oldCopy.waitForReadyRead(10000));
    ASSERT_EQ(oldCopy.readAll().trimmed(), "locked");

    const Uuid held = leftBehind(true, std::nullopt);
    std::optional<SQLite::Database> other(std::in_place, store->databasePath().string(),
                                          SQLite::OPEN_READWRITE);
    other->exec("BEGIN EXCLUSIVE");
    TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
    EXPECT_EQ(settled.left, 1);
    EXPECT_TRUE(onDisk(windingDown));
    EXPECT_TRUE(onDisk(held));
    EXPECT_FALSE(historyRow(held));

    other->exec("ROLLBACK");
    other.reset();
    oldCopy.kill();
    oldCopy.waitForFinished();
    settled = TakeOnDisk::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 2);
    EXPECT_FALSE(onDisk(windingDown));
    EXPECT_FALSE(onDisk(held));
    EXPECT_TRUE(historyRow(windingDown));
    EXPECT_TRUE(historyRow(held));
}

// A quit while the database is held by another program: the takes it could not take are whole in
// their journals, so the quit neither waits for the database nor asks about them, and the next
// start, once the file is free, has every row.
TEST_F(TakeJournals, AQuitWhileTheDatabaseIsHeldLeavesItsTakesOnDiskAndAsksNothing) {
    std::optional<SQLite::Database> other(std::in_place, store->databasePath().string(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN EXCLUSIVE");
    std::vector<Uuid> ids;
    for (const char* sentence : {"the meeting is at noon", "call my mother"}) {
        speech->defaultScript.transcript = sentence;
        press(DictationOperation::dictation, CleanupLevel::none);
        ids.push_back(c().currentSessionID().value());
        speakVoice(800);
        release();
        ASSERT_TRUE(settleIdle());
    }
    ASSERT_TRUE(c().historyPaused());
    EXPECT_TRUE(c().needsTerminationRecovery());
    EXPECT_TRUE(time.run(c().handleTerminationRequest())) << c().terminationAudioSummary();
    EXPECT_EQ(c().terminationWaitingSummary(), "") << "nothing is held only in memory";
    EXPECT_NE(c().terminationAudioSummary().find("2 takes the database cannot take now wait on disk"),
              std::string::npos)
        << c().terminationAudioSummary();
    for (const auto& id : ids)
        EXPECT_TRUE(onDisk(id));

    // The process ends here; the next start finds the file free.
    other->exec("ROLLBACK");
    other.reset();
    const TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 2);
    for (const auto& id : ids) {
        EXPECT_TRUE(historyRow(id));
        EXPECT_FALSE(onDisk(id));
    }
}

// The disk fills during a take (the journals on a real 1 MB tmpfs) while another program holds
// the database: the journal stops short, and nothing says the take is safe on disk. The quit
// asks, as for any take held in memory, its account says how much of the recording is on disk,
// and the row the next start makes says the recording was cut short.
TEST_F(TakeJournals, AJournalStoppedShortOnAFullDiskIsNotTakenForTheWholeTake) {
    SmallDisk disk(journals(), "1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    std::optional<SQLite::Database> other(std::in_place, store->databasePath().string(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN EXCLUSIVE");
    speech->defaultScript.transcript = "a long account of the day";
    press(DictationOperation::dictation, CleanupLevel::none);
    const Uuid id = c().currentSessionID().value();
    speakVoice(40000);
    release();
    ASSERT_TRUE(settleIdle());
    ASSERT_TRUE(c().historyPaused());
    EXPECT_FALSE(TakeOnDisk::keptOnDisk(id));
    EXPECT_FALSE(time.run(c().handleTerminationRequest())) << "the quit asks: " << c().terminationAudioSummary();
    EXPECT_NE(c().terminationWaitingSummary(), "");
    const std::string summary = c().terminationAudioSummary();
    EXPECT_NE(summary.find("the journal of 1 take held in memory stopped short: "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" of 40.0 s of audio wait on disk for the next start"), std::string::npos) << summary;

    // A signal's quit goes on without waiting; the next start finds the database free.
    other->exec("ROLLBACK");
    other.reset();
    const TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 1);
    ASSERT_TRUE(historyRow(id));
    EXPECT_FALSE(historyRow(id)->finalText.empty());
    EXPECT_EQ(historyRow(id)->timings.failureReason, std::string(recordingCutShortReason));
    EXPECT_GT(historyRow(id)->audioDurationSeconds, 5.0);
    EXPECT_LT(historyRow(id)->audioDurationSeconds, 32.0);
}

} // namespace
} // namespace tolvane::testing
