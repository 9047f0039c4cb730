// A take is on disk from its first second: its journal holds the recording as it is captured and
// goes once the row is written. What a process killed at any moment of a take leaves is settled
// by the next start, once: the take's row is there, or its recording waits for recovery, and
// never both; a journal another process still writes, or one the database cannot take yet,
// stays for later.
#include "dictation/ControllerFixture.h"

#include <fstream>
#include <iterator>

#include <sys/resource.h>

#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>

#include "dictation/TakeOnDisk.h"
#include "dictation/TakeOnDiskSettler.h"
#include "storage/TakeJournalFolder.h"
#include "storage/TakeJournalReader.h"
#include "storage/StoreWorkers.h"
#include "storage/UnwritablePath.h"
#include "support/ChildProcess.h"
#include "support/SmallDisk.h"
#include "support/TakeJournalFiles.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;

// Six seconds that sound like a voice to the program's own speech test, or silence.
Bytes voiceOf(double seconds, bool voice = true) {
    const auto samples = static_cast<std::size_t>(seconds * 16000);
    Bytes pcm(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double v = voice ? std::abs(std::sin(3.14159265 * 3 * t)) * std::sin(2 * 3.14159265 * 180 * t) * 9000 : 0;
        const auto sample = static_cast<std::int16_t>(v);
        pcm[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
        pcm[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
    }
    return pcm;
}

// What damage does to a journal's bytes, given where its chunks start.
using Damage = std::function<void(Bytes&, const std::vector<std::size_t>&)>;

class TakeJournals : public ControllerFixture {
protected:
    void SetUp() override {
        // Start-up's warm-up has loaded the keys: a journal never asks the keyring itself.
        store->vault().key(CryptoVault::KeyPurpose::transcript);
        store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    }
    std::filesystem::path journals() const {
        return TakeJournalFolder::pathIn(store->databasePath().parent_path());
    }
    bool onDisk(const Uuid& id) const {
        return std::filesystem::exists(TakeJournalFolder::fileFor(journals(), id));
    }
    // Presses for a dictation and speaks for `milliseconds`, the key still held; the take's id.
    Uuid pressAndSpeak(int milliseconds) {
        press(DictationOperation::dictation, CleanupLevel::none);
        const Uuid id = c().currentSessionID().value();
        speakVoice(milliseconds);
        return id;
    }
    // What a process killed at this moment of the take leaves behind.
    Uuid leftBehind(bool withText, std::optional<InsertionOutcome> landing, std::size_t audioBytes = 48000,
                    TakeJournal::Road road = TakeJournal::Road::lateText,
                    const CryptoVault* vault = nullptr) {
        const Uuid id = Uuid::random();
        auto journal = TakeJournal::begin(journals(), id, vault ? *vault : store->vault(),
                                          {wallClock->now(), whisper, "Built-in microphone"});
        Bytes voice(audioBytes);
        for (std::size_t i = 0; i < voice.size(); ++i)
            voice[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 7));
        journal->appendAudio(voice);
        journal->flushAudio();
        if (withText)
            journal->recordText({"hello there", "Hello there.", road, "com.example.editor"});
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
    std::filesystem::path setAside() const { return journals() / TakeJournalFolder::setAsideFolderName; }
    // A six-second take, sealed whole; `voice`: what it holds sounds like speech, else silence.
    Uuid leaveSixSeconds(bool voice, bool seal = true) {
        const Uuid id = Uuid::random();
        auto journal = TakeJournal::begin(journals(), id, store->vault(),
                                          {wallClock->now(), whisper, "Built-in microphone"});
        const Bytes pcm = voiceOf(6.0, voice);
        // Frames of 50 ms, as capture hands them over.
        for (std::size_t at = 0; at < pcm.size(); at += 1600)
            journal->appendAudio(std::span(pcm).subspan(at, 1600));
        if (seal)
            journal->sealEnd();
        return id;
    }
    void damageJournal(const Uuid& id, const Damage& how) {
        const auto path = TakeJournalFolder::fileFor(journals(), id);
        std::ifstream in(path, std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        in.close();
        how(bytes, chunkStarts(bytes));
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::size_t filesIn(const std::filesystem::path& folder) const {
        std::size_t count = 0;
        std::error_code missing;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder, missing))
            count += entry.is_regular_file();
        return count;
    }
    void execute(const std::string& sql) {
        storeCore(*store).write([&](WriteTransaction& tx) { tx.execute(sql); });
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
    const Uuid id = pressAndSpeak(1500);
    ASSERT_TRUE(onDisk(id));
    std::ifstream file(TakeJournalFolder::fileFor(journals(), id), std::ios::binary);
    const Bytes whileHeld{std::istreambuf_iterator<char>(file), {}};
    // Written a second at a time while the key is held.
    EXPECT_GE(TakeJournalReader::read(whileHeld, id, store->vault()).audio.size(), TakeJournal::audioChunkBytes);
    release();
    time.sleeps->advance(200ms);
    time.settle();
    // Released, its final still a while off: everything said is on disk.
    ASSERT_TRUE(onDisk(id));
    int claimed = 0;
    TakeJournalFolder::claimAbandoned(journals(), [&](TakeJournalFolder::Claimed&) { ++claimed; });
    EXPECT_EQ(claimed, 0) << "a live take's journal is never claimed";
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
        const Uuid id = pressAndSpeak(1500);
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
        {"killed after its early text landed, before its final",
         [&] {
             const Uuid id = leftBehind(true, InsertionOutcome::accessibilityReplacement, 48000,
                                        TakeJournal::Road::earlyText);
             storedRow(id, "Hello there.", InsertionOutcome::accessibilityReplacement,
                       RecoverabilityState::textSaved);
             return id;
         },
         [&](const Uuid& id) {
             EXPECT_EQ(recordingsOf(id), 1u) << "the final never came: recovery transcribes the recording";
             ASSERT_TRUE(historyRow(id));
             EXPECT_EQ(historyRow(id)->finalText, "Hello there.") << "the early text stays meanwhile";
             EXPECT_EQ(historyRow(id)->insertionOutcome, InsertionOutcome::accessibilityReplacement);
             EXPECT_EQ(historyRow(id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
         }},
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
             const auto path = TakeJournalFolder::fileFor(journals(), id);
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
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
        EXPECT_EQ(settled.left, 0);
        EXPECT_FALSE(onDisk(id));
        each.expect(id);
        // Settled once: a second start finds nothing more to do.
        const TakeOnDiskSettler::Settled again = TakeOnDiskSettler::settleAbandoned(*store);
        EXPECT_EQ(again.rowsWritten + again.recordingsSaved + again.alreadyKept + again.left, 0);
    }
}

// A take killed on a disk with no room for its first chunk of audio, and one killed before any
// audio came: neither is counted kept. The first gets a row that says its recording was lost,
// and the log says why; the second had nothing to keep.
TEST_F(TakeJournals, AJournalThatKeptNoAudioIsNeverCountedKept) {
    const Uuid lost = Uuid::random();
    {
        auto journal = TakeJournal::begin(journals(), lost, store->vault(),
                                          {wallClock->now(), whisper, "Built-in microphone"},
                                          [](int, std::uint64_t) { return ENOSPC; });
        journal->appendAudio(Bytes(32000, 0x21));
        ASSERT_TRUE(journal->audioStopped());
    }
    const Uuid silent = Uuid::random();
    TakeJournal::begin(journals(), silent, store->vault(), {wallClock->now(), whisper, "Built-in microphone"})
        .reset();

    LogCapture log;
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.recordingsLost, 1);
    EXPECT_EQ(settled.heldNothing, 1);
    EXPECT_EQ(settled.alreadyKept + settled.rowsWritten + settled.recordingsSaved + settled.left, 0);
    EXPECT_FALSE(onDisk(lost));
    EXPECT_FALSE(onDisk(silent));
    ASSERT_TRUE(historyRow(lost));
    EXPECT_EQ(historyRow(lost)->timings.failureReason, std::string(recordingLostReason));
    EXPECT_TRUE(historyRow(lost)->finalText.empty());
    EXPECT_EQ(recordingsOf(lost), 0u);
    EXPECT_FALSE(historyRow(silent));
    const std::vector<std::string> lines = log.messages("take-journal");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(
                   "1 take kept none of its recording (the disk has no room for more of the recording)") !=
               std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// A copy started while the last one winds down leaves that one's journals alone; so does a
// start that finds the database held by another program: each is settled once it can be.
TEST_F(TakeJournals, AJournalStaysWhileItsWriterLivesOrTheDatabaseIsHeld) {
    const Uuid windingDown = leftBehind(true, std::nullopt);
    QProcess oldCopy;
    endWithThisProcess(oldCopy);
    // The lock is flock's own; the shell it runs holds none and ends with our pipe.
    oldCopy.start("flock", {"--exclusive", "--nonblock", "--close",
                            QString::fromStdString(TakeJournalFolder::fileFor(journals(), windingDown)),
                            "--command", "echo locked; read ignored"});
    ASSERT_TRUE(oldCopy.waitForReadyRead(10000));
    ASSERT_EQ(oldCopy.readAll().trimmed(), "locked");

    const Uuid held = leftBehind(true, std::nullopt);
    std::optional<SQLite::Database> other(std::in_place, store->databasePath().string(),
                                          SQLite::OPEN_READWRITE);
    other->exec("BEGIN EXCLUSIVE");
    TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.left, 1);
    EXPECT_TRUE(onDisk(windingDown));
    EXPECT_TRUE(onDisk(held));
    EXPECT_FALSE(historyRow(held));

    other->exec("ROLLBACK");
    other.reset();
    oldCopy.kill();
    oldCopy.waitForFinished();
    settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 2);
    EXPECT_FALSE(onDisk(windingDown));
    EXPECT_FALSE(onDisk(held));
    EXPECT_TRUE(historyRow(windingDown));
    EXPECT_TRUE(historyRow(held));
}

// A quit while the database is held by another program: the takes it could not take are whole in
// their journals, so the quit neither waits for the database nor asks about them, and the next
// start, once the file is free, has every row.
// A quit while a start settles the takes left on disk: the settle stops at its next journal
// rather than hold the way out, and what it did not reach waits, untouched, for the next start.
TEST_F(TakeJournals, ASettleGivesWayToTheQuitAndTheNextStartFinishesIt) {
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(leftBehind(true, InsertionOutcome::pasteboardPaste));
    setStoreWorkEnding(true);
    const TakeOnDiskSettler::Settled atQuit = TakeOnDiskSettler::settleAbandoned(*store);
    setStoreWorkEnding(false);
    EXPECT_EQ(atQuit.left, 3);
    EXPECT_EQ(atQuit.rowsWritten, 0);
    EXPECT_TRUE(storeWorkUnderWay().empty()) << "nothing said to be under way once it returned";
    for (const Uuid& id : ids)
        EXPECT_TRUE(onDisk(id));

    const TakeOnDiskSettler::Settled next = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(next.rowsWritten, 3);
    EXPECT_EQ(next.left, 0);
    for (const Uuid& id : ids) {
        EXPECT_TRUE(historyRow(id));
        EXPECT_FALSE(onDisk(id));
    }
}

TEST_F(TakeJournals, AQuitWhileTheDatabaseIsHeldLeavesItsTakesOnDiskAndAsksNothing) {
    std::optional<SQLite::Database> other(std::in_place, store->databasePath().string(),
                                          SQLite::OPEN_READWRITE);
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
    EXPECT_TRUE(c().interruptions().needsTerminationRecovery());
    EXPECT_TRUE(time.run(c().interruptions().handleTerminationRequest())) << c().interruptions().terminationAudioSummary();
    EXPECT_EQ(c().interruptions().terminationWaitingSummary(), "") << "nothing is held only in memory";
    EXPECT_NE(c().interruptions().terminationAudioSummary().find("2 takes the database cannot take now wait on disk"),
              std::string::npos)
        << c().interruptions().terminationAudioSummary();
    for (const auto& id : ids)
        EXPECT_TRUE(onDisk(id));

    // The process ends here; the next start finds the file free.
    other->exec("ROLLBACK");
    other.reset();
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 2);
    for (const auto& id : ids) {
        EXPECT_TRUE(historyRow(id));
        EXPECT_FALSE(onDisk(id));
    }
}

// Files named like journals that are not their take's journal: each is dealt with at the first
// start, in a line for many, and no later start meets it again. A header with a changed byte
// still names its take in the file's name, and its recording is recovered.
TEST_F(TakeJournals, WhatIsNotItsTakesJournalIsDealtWithOnceInALineForMany) {
    const Uuid damaged = leftBehind(false, std::nullopt);
    {
        const auto path = TakeJournalFolder::fileFor(journals(), damaged);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(3);
        file.put('x');
    }
    const Uuid original = leftBehind(true, std::nullopt);
    const Uuid copy = Uuid::random();
    std::filesystem::copy_file(TakeJournalFolder::fileFor(journals(), original),
                               TakeJournalFolder::fileFor(journals(), copy));
    // Sealed under keys this keyring no longer has, as after a keyring reset.
    const CryptoVault earlierKeys = CryptoVault::inMemory();
    const Uuid foreign = leftBehind(false, std::nullopt, 48000, TakeJournal::Road::lateText, &earlierKeys);
    const Uuid garbage = Uuid::random();
    std::ofstream(TakeJournalFolder::fileFor(journals(), garbage)) << std::string(300, '#');
    for (int i = 0; i < 200; ++i)
        std::ofstream(TakeJournalFolder::fileFor(journals(), Uuid::random())).flush();

    LogCapture log;
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.recordingsSaved, 1);
    EXPECT_EQ(settled.rowsWritten, 1);
    EXPECT_EQ(settled.setAside, 3);
    EXPECT_EQ(settled.left, 0);
    EXPECT_EQ(recordingsOf(damaged), 1u) << "the damaged header's take is recovered by its file name";
    EXPECT_TRUE(historyRow(original));
    EXPECT_FALSE(historyRow(copy)) << "a copy is not the take its name says";
    EXPECT_EQ(filesIn(journals()), 0u);
    EXPECT_EQ(filesIn(setAside()), 3u);
    for (const Uuid& id : {copy, foreign, garbage})
        EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), id)));
    const std::vector<std::string> lines = log.messages("take-journal");
    EXPECT_LE(lines.size(), 4u) << "never a line per file";
    const auto told = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(told("Removed 200 empty files"));
    EXPECT_TRUE(told("2 files named like take journals are not the journals of their takes"));
    EXPECT_TRUE(told("1 take journal does not open with this keyring's keys"));
    EXPECT_TRUE(told("move them into")) << "how to get them back if the keys return";

    LogCapture again;
    const TakeOnDiskSettler::Settled next = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(next.rowsWritten + next.recordingsSaved + next.alreadyKept + next.left + next.setAside, 0);
    EXPECT_TRUE(again.messages("take-journal").empty()) << "told once, never at every start";
}

// A history of thousands of takes left on disk, under a process limit far below their number:
// each is settled at this start, a few files open at a time. (Their rows are in History
// already, as after a start that wrote them but died before it removed the journals: the test
// weighs the pass, not a commit per row.)
TEST_F(TakeJournals, FiveThousandJournalsAreSettledAtOneStartUnderALowLimit) {
    constexpr int count = 5000;
    std::vector<std::pair<DictationResult, EncodedDictation>> rows;
    for (int i = 0; i < count; ++i) {
        const Uuid id = Uuid::random();
        TakeJournal::begin(journals(), id, store->vault(), {wallClock->now(), whisper, "Built-in microphone"})
            ->recordText({"hello", "Hello.", TakeJournal::Road::lateText, std::nullopt});
        // Written again without the room a live journal keeps ahead: 5000 of those fill a disk.
        const auto path = TakeJournalFolder::fileFor(journals(), id);
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
        DictationResult row;
        row.id = id;
        row.createdAt = wallClock->now();
        row.rawText = row.finalText = "Hello.";
        row.insertionOutcome = InsertionOutcome::accessibilityReplacement;
        row.recoverabilityState = RecoverabilityState::notNeeded;
        rows.emplace_back(row, store->history().encodeDictation(row));
    }
    storeCore(*store).write([&](WriteTransaction& tx) {
        for (const auto& [row, encoded] : rows)
            storeCore(*store).insertDictation(tx, row, encoded);
    });
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    rlimit tight = before;
    tight.rlim_cur = open + 200;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(settled.alreadyKept, count);
    EXPECT_EQ(settled.left, 0);
    EXPECT_EQ(filesIn(journals()), 0u);
}

// What the user discards is gone from disk too: a take held in memory (its recording refused
// by the store) keeps its journal until sign-out or "Discard Audio and Quit", and the next start
// then brings nothing of it back.
TEST_F(TakeJournals, WhatSignOutOrDiscardDropsNoStartBringsBack) {
    for (const bool signOut : {true, false}) {
        SCOPED_TRACE(signOut ? "sign-out" : "discard audio and quit");
        execute("CREATE TRIGGER refuse_sealing BEFORE INSERT ON recovery_audio "
                "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        const Uuid id = pressAndSpeak(1500);
        time.run(c().interruptions().handleSystemSleep());
        ASSERT_TRUE(c().interruptions().needsTerminationRecovery()) << "the recording is held in memory";
        ASSERT_TRUE(onDisk(id)) << "and whole in its journal";
        if (signOut) {
            // A file set aside at an earlier start is this account's too.
            std::filesystem::create_directories(setAside());
            std::ofstream(TakeJournalFolder::fileFor(setAside(), Uuid::random())) << "sealed bytes";
        }
        if (signOut) {
            EXPECT_TRUE(time.run(c().interruptions().prepareForSignOut())) << c().lastNotice().value_or("");
        } else {
            time.run(c().interruptions().discardUnsavedRecoveryAudio());
        }
        execute("DROP TRIGGER refuse_sealing");
        EXPECT_FALSE(onDisk(id));
        if (signOut) {
            EXPECT_TRUE(std::filesystem::is_empty(journals())) << "nothing of the account is left";
        }

        // The next start.
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
        EXPECT_EQ(settled.rowsWritten + settled.recordingsSaved + settled.alreadyKept + settled.setAside, 0);
        EXPECT_EQ(recordingsOf(id), 0u);
        ASSERT_TRUE(settleIdle());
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
    QStringList pill;
    QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                     [&](const QString& message) { pill.append(message); });
    const Uuid id = pressAndSpeak(40000);
    // The disk filled during the take: the pill says so while the take goes on, once, with what
    // a stop now would leave, and the dashboard keeps saying that takes are not safe.
    ASSERT_EQ(pill.size(), 1);
    EXPECT_EQ(
        pill.front().toStdString(),
        "Tolvane cannot write to the folder \u201c" + journals().string() +
            "\u201d any more (No space left on device): this dictation goes on in memory. If Tolvane stops "
            "before it ends, only what you said until now comes back, when Tolvane starts again.");
    EXPECT_EQ(c().takesNotSafe(),
              "Your dictations are not safe if Tolvane crashes: it cannot write to the folder \u201c" +
                  journals().string() + "\u201d (No space left on device).");
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(pill.size(), 1);
    ASSERT_TRUE(c().historyPaused());
    EXPECT_FALSE(TakeOnDisk::keptOnDisk(id));
    EXPECT_FALSE(time.run(c().interruptions().handleTerminationRequest())) << "the quit asks: " << c().interruptions().terminationAudioSummary();
    EXPECT_NE(c().interruptions().terminationWaitingSummary(), "");
    const std::string summary = c().interruptions().terminationAudioSummary();
    EXPECT_NE(summary.find("the journal of 1 take held in memory stopped short: "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" of 40.0 s of audio wait on disk for the next start"), std::string::npos) << summary;

    // A signal's quit goes on without waiting; the next start finds the database free.
    other->exec("ROLLBACK");
    other.reset();
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 1);
    ASSERT_TRUE(historyRow(id));
    EXPECT_FALSE(historyRow(id)->finalText.empty());
    // Its text came from the whole recording, held in memory: the row is not cut short, and
    // says how long the recording was, not how much of it fitted on the disk.
    EXPECT_FALSE(historyRow(id)->timings.failureReason) << *historyRow(id)->timings.failureReason;
    EXPECT_NEAR(historyRow(id)->audioDurationSeconds, 40.0, 0.2);
}

// What the user keeps beside their takes is theirs: a "Set aside" that is a link to their notes,
// a file of theirs dropped into "Set aside", a link by a journal's name. Nothing of theirs is
// removed or moved, and a start names what it leaves once.
TEST_F(TakeJournals, OnlyWhatTolvaneWroteIsRemovedAndNoLinkLeadsElsewhere) {
    QTemporaryDir outside;
    const std::filesystem::path notes = outside.path().toStdString();
    for (int i = 0; i < 150; ++i)
        std::ofstream(notes / ("note " + std::to_string(i) + ".txt")) << "a note of mine";
    // Named like a journal, outside the data folder: a link to it in the take folder is not it.
    const std::filesystem::path mine = notes / (Uuid::random().toString() + ".take");
    std::ofstream(mine) << std::string(300, '#');
    std::filesystem::create_directories(journals());
    std::filesystem::create_symlink(mine, TakeJournalFolder::fileFor(journals(), Uuid::random()));
    std::filesystem::create_directory_symlink(notes, setAside());
    const Uuid unreadable = Uuid::random();
    std::ofstream(TakeJournalFolder::fileFor(journals(), unreadable)) << std::string(300, '#');
    const auto notesLeft = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(notes))
            count += entry.is_regular_file();
        return count;
    };

    LogCapture linked;
    TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(notesLeft(), 151u) << "nothing goes through a link";
    EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(journals(), unreadable)))
        << "not set aside through the link: it waits where it is";
    const std::vector<std::string> lines = linked.messages("take-journal");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Set aside\u201d is a link") != std::string::npos ||
                                       line.find("Set aside\" is a link") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);

    // A real "Set aside" that holds files of the user's beside those Tolvane put there.
    std::filesystem::remove(setAside());
    std::filesystem::create_directory(setAside());
    std::ofstream(setAside() / "my notes.txt") << "mine";
    std::ofstream(setAside() / (Uuid::random().toString() + ".take.bak")) << std::string(300, '#');
    for (std::size_t i = 0; i < TakeJournalFolder::setAsideKept + 30; ++i)
        std::ofstream(TakeJournalFolder::fileFor(setAside(), Uuid::random())) << std::string(300, '#');
    LogCapture pruning;
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.setAside, 1);
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(journals(), unreadable)));
    EXPECT_TRUE(std::filesystem::exists(setAside() / "my notes.txt"));
    EXPECT_EQ(filesIn(setAside()), TakeJournalFolder::setAsideKept + 2) << "the newest of ours, and both of the user's";
    EXPECT_EQ(notesLeft(), 151u);
    const auto told = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(told(pruning.messages("take-journal"), "Removed the 31 oldest files"), 1);
    EXPECT_EQ(told(pruning.messages("take-journal"), "2 files in"), 1) << "what is not ours is named once";
    EXPECT_EQ(told(pruning.messages("take-journal"), "my notes.txt"), 1);

    LogCapture again;
    TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(told(again.messages("take-journal"), "my notes.txt"), 0) << "not at every start";
    EXPECT_TRUE(std::filesystem::exists(setAside() / "my notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(mine)) << "a link by a journal's name is never followed";

    // Sign-out drops what Tolvane wrote, and nothing else.
    ASSERT_FALSE(TakeOnDisk::discardAll(*store));
    EXPECT_TRUE(std::filesystem::exists(setAside() / "my notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(mine));
    EXPECT_EQ(notesLeft(), 151u);
    EXPECT_EQ(filesIn(setAside()), 2u);
}

// A take folder the user made a link to another disk: followed once, by its name; takes are
// written, settled and removed there.
TEST_F(TakeJournals, ATakeFolderThatIsALinkIsFollowedByItsName) {
    QTemporaryDir otherDisk;
    const std::filesystem::path elsewhere = otherDisk.path().toStdString();
    std::filesystem::create_directory_symlink(elsewhere, journals());
    const Uuid id = leftBehind(true, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(elsewhere, id)));
    const Uuid unreadable = Uuid::random();
    std::ofstream(TakeJournalFolder::fileFor(elsewhere, unreadable)) << std::string(300, '#');

    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.rowsWritten, 1);
    EXPECT_EQ(settled.setAside, 1);
    EXPECT_TRUE(historyRow(id));
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(elsewhere, id)));
    EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(elsewhere / TakeJournalFolder::setAsideFolderName, unreadable)));
    EXPECT_TRUE(std::filesystem::is_symlink(journals()));
}

// A six-second take whose journal was damaged on disk: every chunk that still opens reaches
// recovery, the row says what was lost in a sentence of its own, and the damaged file waits,
// set aside, until the take's row is written. Even what kept no speech gets a row.
TEST_F(TakeJournals, ADamagedJournalKeepsEveryChunkThatOpensAndAlwaysGetsARow) {
    const auto leave = [&](bool voice) { return leaveSixSeconds(voice); };
    const auto damage = [&](const Uuid& id, const Damage& how) { damageJournal(id, how); };
    // Chunk 19 holds the recording from 2.70 s to 2.85 s.
    const Uuid flipped = leave(true);
    damage(flipped, [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes[starts[19] + 200] ^= 0x04; });
    const Uuid impossible = leave(true);
    damage(impossible, [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes[starts[19] + 3] = 0xF0; });
    const Uuid cut = leave(true);
    damage(cut, [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes.resize(starts[19] + 700); });
    const Uuid silent = leave(false);
    damage(silent, [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes[starts[2] + 3] = 0xF0; });

    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(settled.recordingsSaved, 3);
    EXPECT_EQ(settled.rowsWritten, 1);
    EXPECT_EQ(settled.left, 0);
    for (const Uuid& id : {flipped, impossible}) {
        ASSERT_TRUE(historyRow(id));
        EXPECT_EQ(recordingsOf(id), 1u);
        EXPECT_NEAR(historyRow(id)->audioDurationSeconds, 5.85, 0.01) << "every chunk but the damaged one";
        const auto lost = recordingDamageOf(historyRow(id)->timings.failureReason.value_or(""));
        ASSERT_TRUE(lost) << historyRow(id)->timings.failureReason.value_or("(none)");
        EXPECT_NEAR(lost->afterSeconds, 2.70, 0.01);
        EXPECT_NEAR(lost->lostSeconds, 0.15, 0.01);
        EXPECT_EQ(lost->parts, 1);
        EXPECT_FALSE(onDisk(id));
        EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), id)))
            << "kept until the take's row is written";
    }
    // Cut inside its last chunk, as a kill leaves it: what came before is whole, and nothing
    // said is missing from it but that chunk.
    ASSERT_TRUE(historyRow(cut));
    EXPECT_EQ(recordingsOf(cut), 1u);
    EXPECT_NEAR(historyRow(cut)->audioDurationSeconds, 2.70, 0.01);
    EXPECT_FALSE(onDisk(cut));
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), cut)));
    // Nothing to transcribe, yet a row that says what the damage took.
    ASSERT_TRUE(historyRow(silent));
    EXPECT_EQ(recordingsOf(silent), 0u);
    EXPECT_TRUE(recordingDamageOf(historyRow(silent)->timings.failureReason.value_or("")));
    EXPECT_TRUE(tellsRecordingLoss(historyRow(silent)->timings.failureReason.value_or("")));
    EXPECT_EQ(historyRow(silent)->recoverabilityState, RecoverabilityState::notNeeded);

    // Recovery writes the row of one: its damaged journal goes at the next start, the other waits.
    DictationResult recovered = *historyRow(flipped);
    recovered.rawText = recovered.finalText = "what was said";
    recovered.recoverabilityState = RecoverabilityState::textSaved;
    for (const auto& item : store->history().recoveryAudioItems())
        if (item.sessionID == flipped)
            store->history().commitRecoveredDictation(item.id, recovered, store->now(),
                                                      store->history().encodeDictation(recovered));
    TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), flipped)));
    EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), impossible)));
}

// Every journal a start finds gets a row that says what became of its take, counted as it is: a
// journal cut inside its first chunk of audio or on a chunk's edge ended early (a kill, a crash,
// a cut file), even where what it kept holds no speech; a chunk removed whole, or one with a byte
// changed at the end of the recording, lost its 150 ms; another take's journal joined to a whole
// one took nothing from it.
TEST_F(TakeJournals, EveryJournalFoundGetsARowThatSaysWhatHappened) {
    struct Case {
        const char* name;
        bool voice;
        bool seal;
        Damage damage;
        // The row's reason, and the seconds it says were kept.
        std::string reason;
        double keptSeconds;
    };
    const Bytes other = [&] {
        const Uuid next = leaveSixSeconds(true);
        const auto path = TakeJournalFolder::fileFor(journals(), next);
        std::ifstream in(path, std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        in.close();
        std::filesystem::remove(path);
        return bytes;
    }();
    const std::vector<Case> cases = {
        {"cut inside its second chunk", true, true,
         [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes.resize(starts[1] + 900); },
         std::string(recordingEndedEarlyReason), 0.0},
        {"silence cut inside a chunk", false, true,
         [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes.resize(starts[7] + 900); },
         std::string(recordingEndedEarlyReason), 0.90},
        {"killed on a chunk's edge", true, false,
         [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes.resize(starts[11]); },
         std::string(recordingEndedEarlyReason), 1.50},
        {"a chunk removed whole", true, true,
         [](Bytes& bytes, const std::vector<std::size_t>& starts) {
             bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(starts[19]),
                         bytes.begin() + static_cast<std::ptrdiff_t>(starts[20]));
         },
         recordingDamagedFailure({2.70, 0.15, 1}), 5.85},
        {"a flip in its last chunk of audio", true, true,
         [](Bytes& bytes, const std::vector<std::size_t>& starts) { bytes[starts[40] + 100] ^= 0x01; },
         recordingDamagedFailure({5.85, 0.15, 1}), 5.85},
        {"another take's journal joined to it", true, true,
         [&](Bytes& bytes, const std::vector<std::size_t>&) { bytes.insert(bytes.end(), other.begin(), other.end()); },
         "", 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = leaveSixSeconds(c.voice, c.seal);
        damageJournal(id, c.damage);
        TakeOnDiskSettler::settleAbandoned(*store);
        const std::optional<DictationResult> row = historyRow(id);
        ASSERT_TRUE(row) << "every journal found gets a row";
        EXPECT_EQ(row->timings.failureReason.value_or(""), c.reason);
        EXPECT_NEAR(row->audioDurationSeconds, c.keptSeconds, 0.01);
        if (!c.reason.empty())
            EXPECT_TRUE(tellsRecordingLoss(c.reason)) << "listed in History though it holds no text";
    }
}

// A take that waited on disk longer than a recording is kept for recovery (its session ran on
// temporary memory for more than a day): it still gets its row and whatever text its journal
// held; its recording follows the 24-hour rule, and the row says so.
TEST_F(TakeJournals, ATakeThatWaitedPastTheDayRecordingsAreKeptGetsItsRowAndItsText) {
    struct Case {
        const char* name;
        std::chrono::hours age;
        std::optional<TakeJournal::Road> road;
        // The row's text and reason, and whether its recording waits for recovery.
        std::string text;
        std::string reason;
        bool recordingKept;
    };
    const std::string expired(recordingExpiredReason);
    const std::vector<Case> cases = {
        {"its early text in the field, the final never came", 30h, TakeJournal::Road::earlyText,
         "Hello there.", expired, false},
        {"its recording only", 30h, std::nullopt, "", expired, false},
        {"its final text on its way", 30h, TakeJournal::Road::lateText, "Hello there.", "", false},
        {"its recording only, a day not yet past", 23h, std::nullopt, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = Uuid::random();
        {
            auto journal = TakeJournal::begin(journals(), id, store->vault(),
                                              {store->now() - c.age, whisper, "Built-in microphone"});
            journal->appendAudio(voiceOf(2.0));
            journal->flushAudio();
            if (c.road)
                journal->recordText({"hello there", "Hello there.", *c.road, "com.example.editor"});
            // Kept whole at its end: the row has nothing else to say of it.
            journal->sealEnd();
        }
        TakeOnDiskSettler::settleAbandoned(*store);
        const std::optional<DictationResult> row = historyRow(id);
        ASSERT_TRUE(row) << "every take gets its row";
        EXPECT_EQ(row->finalText, c.text);
        EXPECT_EQ(row->timings.failureReason.value_or(""), c.reason);
        EXPECT_EQ(recordingsOf(id), c.recordingKept ? 1u : 0u);
        if (c.reason == expired) {
            EXPECT_EQ(row->recoverabilityState, RecoverabilityState::expired);
            EXPECT_TRUE(tellsRecordingLoss(c.reason)) << "listed in History though it holds no text";
            EXPECT_NEAR(row->audioDurationSeconds, 2.0, 0.01);
        }
        EXPECT_FALSE(onDisk(id));
    }
}

// Files named like journals far larger than any journal (sparse, so they cost no disk): never
// read, set aside once with one line, and the start goes on.
TEST_F(TakeJournals, AFileTooLargeToBeAJournalIsSetAsideOnceUnread) {
    std::filesystem::create_directories(journals());
    std::vector<Uuid> large;
    for (const std::uint64_t size : {std::uint64_t{1536} << 20, std::uint64_t{40} << 30}) {
        large.push_back(Uuid::random());
        const auto path = TakeJournalFolder::fileFor(journals(), large.back());
        std::ofstream(path) << "TOLVANE TAKE JOURNAL 2 " << large.back().toString() << "\n";
        std::error_code error;
        std::filesystem::resize_file(path, size, error);
        if (error)
            GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << error.message();
    }
    const Uuid id = leftBehind(true, std::nullopt);

    LogCapture log;
    TakeOnDiskSettler::Settled settled;
    EXPECT_NO_THROW(settled = TakeOnDiskSettler::settleAbandoned(*store));
    EXPECT_EQ(settled.rowsWritten, 1);
    EXPECT_EQ(settled.setAside, 2);
    EXPECT_EQ(settled.left, 0);
    EXPECT_TRUE(historyRow(id));
    for (const Uuid& each : large) {
        EXPECT_FALSE(onDisk(each));
        EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(setAside(), each)));
    }
    const std::vector<std::string> lines = log.messages("take-journal");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("2 files named like take journals are too large to be ones") !=
                                       std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);

    LogCapture again;
    const TakeOnDiskSettler::Settled next = TakeOnDiskSettler::settleAbandoned(*store);
    EXPECT_EQ(next.setAside + next.left + next.rowsWritten, 0);
    EXPECT_TRUE(again.messages("take-journal").empty()) << "once, not at every start";
}

// A take folder that cannot be written: the take goes on in memory, the user is told once in the
// pill that takes are not safe and which folder, and the dashboard keeps saying it until a take
// is on disk again.
TEST_F(TakeJournals, ATakeThatCannotBeMadeSafeIsTold) {
    SmallDisk disk(journals(), "1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    ASSERT_TRUE(disk.setReadOnly(true));
    QStringList pill;
    QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                     [&](const QString& message) { pill.append(message); });
    speech->defaultScript.transcript = "said with no journal";
    for (int take = 0; take < 2; ++take) {
        const Uuid id = pressAndSpeak(800);
        EXPECT_FALSE(onDisk(id));
        release();
        ASSERT_TRUE(settleIdle());
        ASSERT_TRUE(time.runUntil([&] { return historyRow(id).has_value(); }, 60s)) << "the take itself goes on";
    }
    const std::string told = "Your dictations are not safe if Tolvane crashes: it cannot write to the folder \u201c" +
                             journals().string() + "\u201d (Read-only file system).";
    ASSERT_EQ(pill.size(), 1) << "once per run";
    EXPECT_EQ(pill.front().toStdString(), told);
    EXPECT_EQ(c().takesNotSafe(), told);

    ASSERT_TRUE(disk.setReadOnly(false));
    const Uuid id = pressAndSpeak(800);
    EXPECT_TRUE(onDisk(id));
    EXPECT_FALSE(c().takesNotSafe()) << "said while it lasts";
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_EQ(pill.size(), 1);
}

// The database cannot open (its file or its whole folder unwritable) and the session runs on
// temporary memory: each take is still journaled in the take folder, under the keyring's lasting
// keys, and kept after its row went into memory; the first start that opens the file puts it in
// History. A session that cannot reach its take folder either says nothing more than the
// temporary memory it runs on.
TEST_F(TakeJournals, ATakeOfASessionOnTemporaryMemoryIsInHistoryAtTheFirstStartThatOpensTheFile) {
    const auto file = store->databasePath();
    const auto dataFolder = file.parent_path();
    const auto takes = journals();
    std::filesystem::create_directories(takes);
    const auto onDisk = [&](const Uuid& id) { return std::filesystem::exists(TakeJournalFolder::fileFor(takes, id)); };
    // Closed, as by the program's last quit: nothing of its own holds the file open.
    store.reset();
    LocalStore::Options options;
    options.dataFolder = dataFolder.parent_path();
    options.secretStore = secrets;
    options.keyService = "app.tolvane.tests.dictation";
    options.runtimeFolder = std::filesystem::path();
    speech->defaultScript.transcript = "kept while the database could not open";
    for (const bool wholeFolder : {false, true}) {
        SCOPED_TRACE(wholeFolder ? "read-only data folder" : "read-only database file");
        const auto target = wholeFolder ? dataFolder : file;
        if (!setUnwritable(target, true))
            GTEST_SKIP() << "this file system cannot make a file unwritable to root";
        std::shared_ptr<LocalStore> memory = LocalStore::openWithFallback(options).store;
        ASSERT_TRUE(memory->isInMemory());
        ASSERT_TRUE(memory->takeHome());
        EXPECT_EQ(memory->takeHome()->folders.front().path, takes);
        EXPECT_FALSE(memory->takeHome()->vault.isInMemory()) << "sealed with keys that outlive the process";
        // Start-up's warm-up.
        memory->takeHome()->vault.key(CryptoVault::KeyPurpose::transcript);
        memory->takeHome()->vault.key(CryptoVault::KeyPurpose::recoveryAudio);
        DictationControllerServices services = controllerServices();
        services.store = memory;
        make(services);
        QStringList pill;
        QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                         [&](const QString& message) { pill.append(message); });

        const Uuid id = pressAndSpeak(1500);
        EXPECT_TRUE(onDisk(id));
        release();
        ASSERT_TRUE(settleIdle());
        ASSERT_TRUE(time.runUntil([&] { return memory->history().dictation(id).has_value(); }, 60s));
        EXPECT_TRUE(onDisk(id)) << "its row is in memory only: the journal stays";
        // A cancelled take still leaves nothing.
        const Uuid cancelled = pressAndSpeak(800);
        c().cancelDictation();
        EXPECT_FALSE(onDisk(cancelled));
        ASSERT_TRUE(settleIdle());
        // Where its takes wait and what brings them back, once.
        EXPECT_EQ(pill,
                  QStringList{QString::fromStdString(
                      "Until Tolvane can open its database, your dictations wait in \u201c" + takes.string() +
                      "\u201d: the first start of Tolvane that can open it puts them in History.")});
        EXPECT_EQ(TakeOnDiskSettler::settleAbandoned(*memory).rowsWritten, 0) << "a store in memory settles nothing";
        controller.reset();
        memory.reset();

        // The next start, the file writable again.
        ASSERT_TRUE(setUnwritable(target, false));
        const auto reopened = LocalStore::open(options);
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*reopened);
        EXPECT_EQ(settled.rowsWritten, 1);
        const std::optional<DictationResult> row = reopened->history().dictation(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->finalText, "kept while the database could not open");
        EXPECT_FALSE(reopened->history().dictation(cancelled));
        EXPECT_FALSE(onDisk(id));
    }

    // The take folder cannot be written either: the takes wait in the program's folder under the
    // runtime folder, the user is told where and what brings them back, and the first start that
    // opens the file settles them from there too.
    SmallDisk disk(takes, "1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    ASSERT_TRUE(disk.setReadOnly(true));
    const auto runtime = dataFolder.parent_path().parent_path() / "run";
    std::filesystem::create_directories(runtime);
    options.runtimeFolder = runtime;
    const auto sessionTakes = runtime / "tolvane" / "Takes";
    const auto waitsInSession = [&](const Uuid& id) {
        return std::filesystem::exists(TakeJournalFolder::fileFor(sessionTakes, id));
    };
    const auto openInMemory = [&] {
        EXPECT_TRUE(setUnwritable(file, true));
        std::shared_ptr<LocalStore> memory = LocalStore::openWithFallback(options).store;
        EXPECT_TRUE(setUnwritable(file, false));
        DictationControllerServices services = controllerServices();
        services.store = memory;
        make(services);
        return memory;
    };
    std::shared_ptr<LocalStore> memory = openInMemory();
    memory->takeHome()->vault.key(CryptoVault::KeyPurpose::transcript);
    memory->takeHome()->vault.key(CryptoVault::KeyPurpose::recoveryAudio);
    QStringList pill;
    QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                     [&](const QString& message) { pill.append(message); });
    std::vector<Uuid> ids;
    for (int take = 0; take < 2; ++take) {
        ids.push_back(pressAndSpeak(800));
        EXPECT_FALSE(onDisk(ids.back()));
        EXPECT_TRUE(waitsInSession(ids.back()));
        release();
        ASSERT_TRUE(settleIdle());
        ASSERT_TRUE(time.runUntil([&] { return memory->history().dictation(ids.back()).has_value(); }, 60s));
    }
    EXPECT_EQ(
        pill,
        QStringList{QString::fromStdString(
            "Until Tolvane can open its database, your dictations wait in \u201c" + sessionTakes.string() +
            "\u201d, which is emptied when you log out: a start of Tolvane before then that can open "
            "its database puts them in History.")});
    EXPECT_FALSE(c().takesNotSafe()) << "the session's own notice holds the dashboard's line";
    controller.reset();
    memory.reset();
    {
        const auto reopened = LocalStore::open(options);
        EXPECT_EQ(TakeOnDiskSettler::settleAbandoned(*reopened).rowsWritten, 2);
        for (const Uuid& id : ids)
            EXPECT_EQ(reopened->history().dictation(id).value_or(DictationResult{}).finalText,
                      "kept while the database could not open");
        EXPECT_EQ(filesIn(sessionTakes), 0u);
    }

    // The keyring has not given the lasting keys: nothing can be sealed for a later start, and
    // the pill says so at the take, once a run.
    memory = openInMemory();
    pill.clear();
    QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                     [&](const QString& message) { pill.append(message); });
    for (int take = 0; take < 2; ++take) {
        const Uuid id = pressAndSpeak(800);
        EXPECT_FALSE(waitsInSession(id));
        release();
        ASSERT_TRUE(settleIdle());
        EXPECT_TRUE(time.runUntil([&] { return memory->history().dictation(id).has_value(); }, 60s));
    }
    EXPECT_EQ(pill,
              QStringList{QStringLiteral("Your dictations are kept in memory only and are lost when Tolvane "
                                         "quits: the keyring has not given Tolvane the keys to keep them on "
                                         "disk.")});
    controller.reset();
    memory.reset();

    // Nowhere to write at all: the session on temporary memory says that much, and no more.
    options.runtimeFolder = std::filesystem::path();
    memory = openInMemory();
    memory->takeHome()->vault.key(CryptoVault::KeyPurpose::transcript);
    memory->takeHome()->vault.key(CryptoVault::KeyPurpose::recoveryAudio);
    pill.clear();
    QObject::connect(&c(), &DictationController::takesNotSafeNoted,
                     [&](const QString& message) { pill.append(message); });
    const Uuid id = pressAndSpeak(800);
    EXPECT_FALSE(onDisk(id));
    release();
    ASSERT_TRUE(settleIdle());
    EXPECT_TRUE(memory->history().dictation(id));
    EXPECT_TRUE(pill.isEmpty());
    EXPECT_FALSE(c().takesNotSafe());
}

} // namespace
} // namespace tolvane::testing
