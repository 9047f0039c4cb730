#include "storage/TakeJournal.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "support/ChildProcess.h"
#include "support/FakeSecretStore.h"

using namespace tolvane;

namespace {

const Date journalStart = dateFromSecondsSince1970(1'750'000'000.0);

Bytes journalBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes journalAudio(std::size_t bytes, std::uint8_t seed) {
    Bytes pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        pcm[i] = static_cast<std::uint8_t>(seed + i * 7);
    return pcm;
}

class TakeJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<TakeJournal> begin(const Uuid& id) {
        return TakeJournal::begin(folder(), id, vault,
                                  {journalStart, "whisper.local", "Built-in microphone"});
    }
    std::filesystem::path folder() const { return TakeJournal::folderIn(dir.path().toStdString()); }
    TakeJournal::Contents readBack(const Uuid& id) {
        return TakeJournal::read(journalBytes(TakeJournal::fileFor(folder(), id)), id, vault);
    }

    QTemporaryDir dir;
    CryptoVault vault = CryptoVault::inMemory();
};

// Where a take was when its process died, and what the next start reads of it.
TEST_F(TakeJournalTest, ReadsBackWhatATakeHadWrittenAtEachMoment) {
    enum class Moment { recording, afterFinal, afterInsertion };
    for (Moment moment : {Moment::recording, Moment::afterFinal, Moment::afterInsertion}) {
        const Uuid id = Uuid::random();
        auto journal = begin(id);
        const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes * 2 + 1234, 3);
        // Frames of 50 ms, as capture hands them over.
        for (std::size_t at = 0; at < pcm.size(); at += 1600)
            journal->appendAudio(std::span(pcm).subspan(at, std::min<std::size_t>(1600, pcm.size() - at)));
        if (moment == Moment::recording) {
            journal->flushAudio();
        } else {
            ASSERT_TRUE(journal->recordText(
                {"um hello world", "Hello world.", TakeJournal::Road::lateText, "mousepad"}));
        }
        if (moment == Moment::afterInsertion) {
            ASSERT_TRUE(journal->recordLanding(InsertionOutcome::pasteboardPaste));
        }
        journal.reset(); // the process is gone; the file stays

        const TakeJournal::Contents contents = readBack(id);
        SCOPED_TRACE(static_cast<int>(moment));
        EXPECT_FALSE(contents.damage) << *contents.damage;
        ASSERT_TRUE(contents.take);
        EXPECT_EQ(contents.take->startedAt, journalStart);
        EXPECT_EQ(contents.take->speechModelID, "whisper.local");
        EXPECT_EQ(contents.audio, pcm);
        EXPECT_EQ(contents.text.has_value(), moment != Moment::recording);
        if (contents.text) {
            EXPECT_EQ(contents.text->finalText, "Hello world.");
            EXPECT_EQ(contents.text->rawText, "um hello world");
            EXPECT_EQ(contents.text->targetBundleIdentifier, "mousepad");
        }
        EXPECT_EQ(contents.landing.has_value(), moment == Moment::afterInsertion);
    }
}

TEST_F(TakeJournalTest, HoldsNoWordOrSampleInPlainTextAndGoesWhenDiscarded) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    journal->appendAudio(Bytes(TakeJournal::audioChunkBytes, 0x5A));
    journal->recordText({"secret words", "secret words", TakeJournal::Road::earlyText, std::nullopt});
    const Bytes bytes = journalBytes(journal->path());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find(std::string(64, '\x5A')), std::string::npos);
    EXPECT_NE(text.find(id.toString()), std::string::npos);
    journal->discard();
    EXPECT_FALSE(std::filesystem::exists(TakeJournal::fileFor(folder(), id)));
}

// Outside input: whatever was done to the file, the reader says so and keeps what still opens.
TEST_F(TakeJournalTest, ReportsAChunkCutShortReorderedOrMovedFromAnotherTake) {
    const Uuid id = Uuid::random();
    const Uuid other = Uuid::random();
    for (const Uuid& each : {id, other}) {
        auto journal = begin(each);
        journal->appendAudio(journalAudio(TakeJournal::audioChunkBytes, 1));
        journal->appendAudio(journalAudio(TakeJournal::audioChunkBytes, 2));
        journal->recordText({"a", "A.", TakeJournal::Road::lateText, std::nullopt});
    }
    const Bytes whole = journalBytes(TakeJournal::fileFor(folder(), id));
    const Bytes others = journalBytes(TakeJournal::fileFor(folder(), other));
    const std::size_t header =
        std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()).find('\n') + 1;
    const auto chunkAt = [](const Bytes& bytes, std::size_t at) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
        return std::pair<std::size_t, std::size_t>{at, 4 + length};
    };
    const auto take = chunkAt(whole, header);
    const auto first = chunkAt(whole, take.first + take.second);
    const auto second = chunkAt(whole, first.first + first.second);
    const auto slice = [](const Bytes& bytes, std::pair<std::size_t, std::size_t> chunk) {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(chunk.first),
                     bytes.begin() + static_cast<std::ptrdiff_t>(chunk.first + chunk.second));
    };
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first.first));

    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t audioKept;
    };
    Bytes cut(whole.begin(), whole.end() - 5);
    Bytes swapped = prefix;
    for (const auto& part : {slice(whole, second), slice(whole, first)})
        swapped.insert(swapped.end(), part.begin(), part.end());
    Bytes moved = prefix;
    const auto othersFirst = slice(others, first);
    moved.insert(moved.end(), othersFirst.begin(), othersFirst.end());
    Bytes flipped = whole;
    flipped[second.first + 40] ^= 0x01;
    Bytes hugeLength = prefix;
    hugeLength.insert(hugeLength.end(), {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    const std::vector<Case> cases = {
        {"cut short", cut, 2 * TakeJournal::audioChunkBytes},
        {"reordered", swapped, 0},
        {"moved from another take", moved, 0},
        {"a changed byte", flipped, TakeJournal::audioChunkBytes},
        {"an impossible length", hugeLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeJournal::Contents contents = TakeJournal::read(c.bytes, id, vault);
        EXPECT_TRUE(contents.damage);
        EXPECT_TRUE(contents.take);
        EXPECT_EQ(contents.audio.size(), c.audioKept);
        EXPECT_FALSE(contents.text);
    }
    // A whole file under another take's name is not this take's at all.
    EXPECT_THROW(TakeJournal::read(others, id, vault), TakeJournalError);
    EXPECT_THROW(TakeJournal::read(Bytes{}, id, vault), TakeJournalError);
    // Another process's keys open nothing.
    EXPECT_TRUE(TakeJournal::read(whole, id, CryptoVault::inMemory()).damage);
}

TEST_F(TakeJournalTest, BeginsOnlyWithBothKeysInMemory) {
    auto secrets = std::make_shared<tolvane::testing::FakeSecretStore>();
    const CryptoVault locked = CryptoVault::keychainBacked(secrets, "test.take-journal");
    EXPECT_THROW(TakeJournal::begin(folder(), Uuid::random(), locked, {journalStart, "m", "r"}),
                 TakeJournalError);
    EXPECT_EQ(secrets->findCalls, 0) << "a take never asks the keyring";
}

// A copy started while another winds down must not take the journals that one still writes;
// those whose writer is gone are claimed, once.
TEST_F(TakeJournalTest, ClaimsOnlyJournalsWhoseWriterIsGone) {
    const Uuid abandoned = Uuid::random();
    const Uuid ours = Uuid::random();
    const Uuid others = Uuid::random();
    begin(abandoned).reset();
    auto live = begin(ours);
    begin(others).reset();

    QProcess holder;
    tolvane::testing::endWithThisProcess(holder);
    // The lock is flock's own; the shell it runs holds none and ends with our pipe.
    holder.start("flock", {"--exclusive", "--nonblock", "--close",
                           QString::fromStdString(TakeJournal::fileFor(folder(), others)), "--command",
                           "echo locked; read ignored"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), "locked");

    const auto claimable = [&] {
        std::vector<Uuid> ids;
        TakeJournal::claimAbandoned(
            folder(), [&](TakeJournal::Claimed& claimed) { ids.push_back(claimed.sessionID()); });
        return ids;
    };
    std::vector<Uuid> claimed;
    TakeJournal::claimAbandoned(folder(), [&](TakeJournal::Claimed& journal) {
        claimed.push_back(journal.sessionID());
        EXPECT_TRUE(claimable().empty()) << "claimed: nobody else may take it meanwhile";
        EXPECT_TRUE(journal.remove());
    });
    EXPECT_EQ(claimed, std::vector<Uuid>{abandoned});
    EXPECT_FALSE(std::filesystem::exists(TakeJournal::fileFor(folder(), abandoned)));

    holder.kill();
    holder.waitForFinished();
    claimed.clear();
    TakeJournal::claimAbandoned(folder(), [&](TakeJournal::Claimed& journal) {
        claimed.push_back(journal.sessionID());
        EXPECT_FALSE(journal.read(vault).contents.damage);
    });
    EXPECT_EQ(claimed, std::vector<Uuid>{others});
    live.reset();
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A folder crowded with files named like journals, under a process limit far below their number:
// every one is claimed once, a few at a time, and the one that cannot be opened is named.
TEST_F(TakeJournalTest, ACrowdedFolderIsClaimedAFewFilesAtATimeAndWhatCannotBeOpenedIsNamed) {
    std::set<Uuid> expected;
    for (int i = 0; i < 40; ++i) {
        const Uuid id = Uuid::random();
        begin(id).reset();
        expected.insert(id);
    }
    for (int i = 0; i < 1500; ++i) {
        const Uuid id = Uuid::random();
        std::ofstream(TakeJournal::fileFor(folder(), id)).flush();
        expected.insert(id);
    }
    const Uuid elsewhere = Uuid::random();
    std::filesystem::create_symlink("/dev/null", TakeJournal::fileFor(folder(), elsewhere));

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::size_t baseline = openDescriptors();
    rlimit tight = before;
    tight.rlim_cur = baseline + 120;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::size_t limit = TakeJournal::openLimit();
    std::set<Uuid> claimed;
    std::size_t mostOpen = 0;
    const std::vector<TakeJournal::Unclaimed> unclaimed =
        TakeJournal::claimAbandoned(folder(), [&](TakeJournal::Claimed& journal) {
            EXPECT_TRUE(claimed.insert(journal.sessionID()).second) << "claimed twice";
            mostOpen = std::max(mostOpen, openDescriptors());
        });
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_LE(limit, (baseline + 120) / 8);
    EXPECT_EQ(claimed, expected);
    // The listing of /proc/self/fd holds one more while it counts.
    EXPECT_LE(mostOpen, baseline + limit + 1);
    ASSERT_EQ(unclaimed.size(), 1u);
    EXPECT_EQ(unclaimed.front().name, TakeJournal::fileFor(folder(), elsewhere).filename().string());
    EXPECT_NE(unclaimed.front().why.find("could not be opened"), std::string::npos) << unclaimed.front().why;
}

// A header with a changed byte still names its take in the file's name, and its chunks open
// only for that take; a whole journal copied under another take's name opens for none.
TEST_F(TakeJournalTest, ADamagedHeaderIsReadByTheFileNameAndACopyUnderAnotherNameIsNot) {
    const Uuid id = Uuid::random();
    const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes, 3);
    {
        auto journal = begin(id);
        journal->appendAudio(pcm);
        journal->flushAudio();
    }
    const auto path = TakeJournal::fileFor(folder(), id);
    Bytes bytes = journalBytes(path);
    const Uuid copyID = Uuid::random();
    std::ofstream(TakeJournal::fileFor(folder(), copyID), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes[5] ^= 0x20;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_THROW(TakeJournal::read(bytes, id, vault), TakeJournalError);

    int seen = 0;
    TakeJournal::claimAbandoned(folder(), [&](TakeJournal::Claimed& journal) {
        ++seen;
        if (journal.sessionID() == id) {
            const TakeJournal::Claimed::Reading reading = journal.read(vault);
            EXPECT_TRUE(reading.headerMended);
            EXPECT_EQ(reading.contents.audio, pcm);
            return;
        }
        EXPECT_THROW(journal.read(vault), TakeJournalError);
        EXPECT_TRUE(journal.setAside(folder() / TakeJournal::setAsideFolderName));
    });
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(std::filesystem::exists(TakeJournal::fileFor(folder(), copyID)));
    EXPECT_TRUE(
        std::filesystem::exists(TakeJournal::fileFor(folder() / TakeJournal::setAsideFolderName, copyID)));
}

// A write the file system refuses (here the process's file size limit, as a full disk would)
// ends the journal where it stands: nothing is thrown at the take, which goes on in memory,
// and what was written before still reads back.
TEST_F(TakeJournalTest, AWriteTheDiskRefusesEndsTheJournalAndKeepsWhatCameBefore) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes, 9);
    journal->appendAudio(pcm);
    ASSERT_TRUE(journal->isWriting());

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = before;
    tight.rlim_cur = journal->bytesWritten() + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    journal->appendAudio(pcm);
    const bool textWritten =
        journal->recordText({"words", "Words.", TakeJournal::Road::lateText, std::nullopt});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);

    EXPECT_FALSE(textWritten);
    EXPECT_FALSE(journal->isWriting());
    EXPECT_TRUE(journal->failure());
    journal.reset();
    const TakeJournal::Contents contents = readBack(id);
    EXPECT_EQ(contents.audio, pcm);
    EXPECT_TRUE(contents.damage) << "the chunk the disk cut short is told, not taken for the end";
    EXPECT_FALSE(contents.text);
}

TEST_F(TakeJournalTest, RefusesASecondJournalOfOneTake) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    EXPECT_THROW(begin(id), TakeJournalError);
    EXPECT_TRUE(journal->isWriting());
    EXPECT_FALSE(readBack(id).damage);
}

} // namespace
