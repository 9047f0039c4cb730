// A take is on disk from its first second: its journal holds the recording as it is captured and
// goes once the row is written.
#include "dictation/ControllerFixture.h"

#include <fstream>
#include <iterator>

#include <QProcess>
#include <SQLiteCpp/Database.h>

#include "dictation/TakeOnDisk.h"
#include "support/ChildProcess.h"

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

TEST_F(TakeJournals, ACancelledTakeLeavesNoJournal) {
    press(DictationOperation::dictation, CleanupLevel::none);
    const Uuid id = c().currentSessionID().value();
    speakVoice(1500);
    ASSERT_TRUE(onDisk(id));
    c().cancelDictation();
    EXPECT_FALSE(onDisk(id)) << "nothing of a cancelled take may come back at the next start";
    ASSERT_TRUE(settleIdle());
}

} // namespace
} // namespace tolvane::testing
