// A take journal on a disk that is nearly full, or on a file system that keeps no room ahead,
// and the journals a start must leave alone or keep out of the way.
#include "storage/TakeJournal.h"
#include "storage/TakeJournalFolder.h"
#include "storage/TakeJournalReader.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/SmallDisk.h"

using namespace tolvane;

namespace {

const Date journalStart = dateFromSecondsSince1970(1'750'000'000.0);

Bytes bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A disk with `free` bytes for the journal: room past that is refused as a full disk refuses it.
TakeJournal::RoomKeeper diskWithRoomFor(std::uint64_t free) {
    return [free](int, std::uint64_t end) { return end <= free ? 0 : ENOSPC; };
}

int noRoomAhead(int, std::uint64_t) {
    return EOPNOTSUPP;
}

class TakeJournalRoom : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return TakeJournalFolder::pathIn(dir.path().toStdString()); }
    std::unique_ptr<TakeJournal> begin(const std::filesystem::path& in, const Uuid& id,
                                       TakeJournal::RoomKeeper keepRoom = TakeJournal::fallocateRoom) {
        return TakeJournal::begin(in, id, vault, {journalStart, "whisper.local", "Built-in microphone"},
                                  std::move(keepRoom));
    }
    // `seconds` of speech in 50 ms frames, as capture hands them over.
    static void record(TakeJournal& journal, double seconds) {
        const Bytes frame(1600, 0x5a);
        for (int i = 0; i < static_cast<int>(seconds * 20); ++i)
            journal.appendAudio(frame);
    }
    TakeJournalContents readBack(const std::filesystem::path& in, const Uuid& id) {
        return TakeJournalReader::read(bytesOf(TakeJournalFolder::fileFor(in, id)), id, vault);
    }

    QTemporaryDir dir;
    CryptoVault vault = CryptoVault::inMemory();
};

// A killed take on a disk with less room than one step of it: the audio that fits is in its
// journal, never its first line alone; the room for its text stays free behind the audio.
TEST_F(TakeJournalRoom, ANearlyFullDiskKeepsTheSecondsThatFit) {
    constexpr double textRoom = 64 << 10;
    for (const std::uint64_t free : {100u << 10, 252u << 10, 400u << 10, 520u << 10}) {
        SCOPED_TRACE(std::to_string(free >> 10) + " KB free");
        const Uuid id = Uuid::random();
        auto journal = begin(folder(), id, diskWithRoomFor(free));
        record(*journal, 20);
        EXPECT_TRUE(journal->audioStopped());
        journal.reset(); // killed while recording

        const TakeJournalContents contents = readBack(folder(), id);
        const double fits = (static_cast<double>(free) - textRoom) / TakeJournal::audioBytesPerSecond;
        EXPECT_GT(contents.keptSeconds(), fits - 0.5) << contents.describe();
        EXPECT_LE(contents.keptSeconds(), fits) << contents.describe();
        EXPECT_TRUE(contents.stoppedShort);
        EXPECT_TRUE(contents.recordingCutShort());
    }
}

// The same on a real small disk (a 400 KB tmpfs), three takes one after the other as a start
// settles each before the next.
TEST_F(TakeJournalRoom, ARealFourHundredKilobyteDiskKeepsEightSecondsOfEachTake) {
    tolvane::testing::SmallDisk disk(dir.path().toStdString() + "/small", "400k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    for (int take = 0; take < 3; ++take) {
        const Uuid id = Uuid::random();
        auto journal = begin(disk.path(), id);
        record(*journal, 8);
        journal->flushAudio();
        EXPECT_FALSE(journal->audioStopped()) << *journal->audioStopped();
        journal.reset();
        EXPECT_NEAR(readBack(disk.path(), id).keptSeconds(), 8.0, 0.01);
        std::filesystem::remove(TakeJournalFolder::fileFor(disk.path(), id));
    }
}

// A file system that keeps no room ahead (some FUSE ones) on a disk that fills: the recording
// stops where the disk would leave no room for the rest, and the text and the end still go in.
TEST_F(TakeJournalRoom, AFullDiskWithoutRoomAheadStillKeepsTheTextAndTheEnd) {
    tolvane::testing::SmallDisk disk(dir.path().toStdString() + "/small", "1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const Uuid id = Uuid::random();
    auto journal = begin(disk.path(), id, noRoomAhead);
    record(*journal, 60);
    journal->flushAudio();
    ASSERT_TRUE(journal->audioStopped());
    EXPECT_TRUE(journal->isWriting()) << journal->failure().value_or("");
    ASSERT_TRUE(journal->recordText({"words", "Words.", TakeJournal::Road::lateText, std::nullopt}));
    ASSERT_TRUE(journal->recordLanding(InsertionOutcome::pasteboardPaste));
    ASSERT_TRUE(journal->sealEnd());
    const double written = journal->audioSecondsWritten();
    journal.reset();

    const TakeJournalContents contents = readBack(disk.path(), id);
    EXPECT_TRUE(contents.endMarked);
    EXPECT_FALSE(contents.damage);
    EXPECT_TRUE(contents.text);
    EXPECT_TRUE(contents.landing);
    EXPECT_GT(contents.keptSeconds(), 20.0);
    EXPECT_NEAR(contents.keptSeconds(), written, 1e-9);
    EXPECT_NEAR(contents.recordedSeconds.value_or(0), 60.0, 1e-9);
}

// A writer that discards its journal between a start's open and its lock: the start finds the
// file no longer linked once it holds the lock, and leaves it alone.
TEST_F(TakeJournalRoom, AJournalDiscardedBetweenTheOpenAndTheLockIsNotSettled) {
    const Uuid cancelled = Uuid::random();
    auto journal = begin(folder(), cancelled);
    record(*journal, 1);
    journal->flushAudio();
    std::vector<Uuid> settled;
    TakeJournalFolder::claimAbandoned(
        folder(), [&](TakeJournalFolder::Claimed& claimed) { settled.push_back(claimed.sessionID()); },
        [&](const std::filesystem::path&) { journal->discard(); });
    EXPECT_TRUE(settled.empty()) << "a discarded take came back";
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(folder(), cancelled)));
}

// Two files of one take set aside, and moved back as the log advises: both are read again as that
// take's. Files that hold no audio are kept to a bounded number, the newest; journals all stay.
TEST_F(TakeJournalRoom, SetAsideNamesAreReadWhenMovedBackAndFilesWithNoAudioAreBounded) {
    const std::filesystem::path aside = folder() / TakeJournalFolder::setAsideFolderName;
    const Uuid id = Uuid::random();
    for (int copy = 0; copy < 2; ++copy) {
        begin(folder(), id).reset();
        std::filesystem::create_directories(aside);
        const TakeJournalFolder into = TakeJournalFolder::open(aside);
        TakeJournalFolder::claimAbandoned(
            folder(), [&](TakeJournalFolder::Claimed& claimed) { EXPECT_TRUE(claimed.setAside(into)); });
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(aside)) {
        names.insert(entry.path().filename().string());
        std::filesystem::rename(entry.path(), folder() / entry.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{id.toString() + ".take", id.toString() + ".2.take"}));
    int read = 0;
    TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& claimed) {
        EXPECT_EQ(claimed.sessionID(), id);
        EXPECT_FALSE(claimed.read(vault).contents.damage);
        read += claimed.remove() ? 1 : 0;
    });
    EXPECT_EQ(read, 2);

    std::filesystem::create_directories(aside);
    const Uuid journal = Uuid::random();
    begin(folder(), journal).reset();
    std::filesystem::rename(TakeJournalFolder::fileFor(folder(), journal), TakeJournalFolder::fileFor(aside, journal));
    std::set<std::string> junk;
    for (std::size_t i = 0; i < TakeJournalFolder::setAsideKept + 30; ++i) {
        const std::filesystem::path path = TakeJournalFolder::fileFor(aside, Uuid::random());
        std::ofstream(path) << std::string(300, '#');
        junk.insert(path.filename().string());
    }
    EXPECT_EQ(TakeJournalFolder::open(aside).pruneSetAside().removed, 30u);
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(aside))
        left += junk.count(entry.path().filename().string());
    EXPECT_EQ(left, TakeJournalFolder::setAsideKept);
    EXPECT_TRUE(std::filesystem::exists(TakeJournalFolder::fileFor(aside, journal)))
        << "a journal is never removed unasked";
    EXPECT_EQ(TakeJournalFolder::open(aside).pruneSetAside().removed, 0u);
}

} // namespace
