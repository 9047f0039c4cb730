#include "storage/TakeJournal.h"
#include "storage/TakeJournalFolder.h"
#include "storage/TakeJournalReader.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "support/ChildProcess.h"
#include "support/FakeSecretStore.h"
#include "support/SmallDisk.h"
#include "support/TakeJournalFiles.h"

using namespace tolvane;

namespace {

const Date journalStart = dateFromSecondsSince1970(1'750'000'000.0);

Bytes journalBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    Bytes bytes(static_cast<std::size_t>(std::filesystem::file_size(path, error)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

Bytes journalAudio(std::size_t bytes, std::uint8_t seed) {
    Bytes pcm(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        pcm[i] = static_cast<std::uint8_t>(seed + i * 7);
    return pcm;
}

// A journal's bytes that count what the reader asks of them.
class Counting final : public TakeJournalReader::Source {
public:
    explicit Counting(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Bytes readAt(std::uint64_t offset, std::size_t count) const override {
        largest = std::max(largest, count);
        total += count;
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
        const std::size_t to = std::min(bytes_.size(), from + count);
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(from), bytes_.begin() + static_cast<std::ptrdiff_t>(to));
    }
    mutable std::size_t largest = 0;
    mutable std::uint64_t total = 0;

private:
    const Bytes& bytes_;
};

class TakeJournalTest : public ::testing::Test {
protected:
    std::unique_ptr<TakeJournal> begin(const Uuid& id) {
        return TakeJournal::begin(folder(), id, vault,
                                  {journalStart, "whisper.local", "Built-in microphone"});
    }
    std::filesystem::path folder() const { return TakeJournalFolder::pathIn(dir.path().toStdString()); }
    // A take of `chunks` full chunks of audio, its text and its end, as a finished take leaves
    // it; the audio it recorded goes to `pcm`.
    bool sealedTake(const Uuid& id, std::size_t chunks, const TakeJournal::Text& text, Bytes& pcm) {
        auto journal = begin(id);
        for (std::size_t i = 0; i < chunks; ++i) {
            const Bytes piece = journalAudio(TakeJournal::audioChunkBytes, static_cast<std::uint8_t>(i));
            pcm.insert(pcm.end(), piece.begin(), piece.end());
            journal->appendAudio(piece);
        }
        return journal->recordText(text) && journal->sealEnd();
    }
    TakeJournalContents readBack(const Uuid& id) {
        return TakeJournalReader::read(journalBytes(TakeJournalFolder::fileFor(folder(), id)), id, vault);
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

        const TakeJournalContents contents = readBack(id);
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
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(folder(), id)));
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
    const Bytes whole = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    const Bytes others = journalBytes(TakeJournalFolder::fileFor(folder(), other));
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
        bool textKept = false;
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
    // Every chunk that opens in its place is kept: a chunk out of its place is not, and
    // reading goes on past it.
    const std::vector<Case> cases = {
        {"cut short", cut, 2 * TakeJournal::audioChunkBytes},
        {"reordered", swapped, TakeJournal::audioChunkBytes},
        {"moved from another take", moved, 0},
        {"a changed byte", flipped, TakeJournal::audioChunkBytes, true},
        {"an impossible length", hugeLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeJournalContents contents = TakeJournalReader::read(c.bytes, id, vault);
        EXPECT_TRUE(contents.damage);
        EXPECT_TRUE(contents.take);
        EXPECT_EQ(contents.audio.size(), c.audioKept);
        EXPECT_EQ(contents.text.has_value(), c.textKept);
    }
    // A whole file under another take's name is not this take's at all.
    EXPECT_THROW(TakeJournalReader::read(others, id, vault), TakeJournalError);
    EXPECT_THROW(TakeJournalReader::read(Bytes{}, id, vault), TakeJournalError);
    // Another process's keys open nothing.
    EXPECT_TRUE(TakeJournalReader::read(whole, id, CryptoVault::inMemory()).damage);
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
                           QString::fromStdString(TakeJournalFolder::fileFor(folder(), others)), "--command",
                           "echo locked; read ignored"});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAll().trimmed(), "locked");

    const auto claimable = [&] {
        std::vector<Uuid> ids;
        TakeJournalFolder::claimAbandoned(
            folder(), [&](TakeJournalFolder::Claimed& claimed) { ids.push_back(claimed.sessionID()); });
        return ids;
    };
    std::vector<Uuid> claimed;
    TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& journal) {
        claimed.push_back(journal.sessionID());
        EXPECT_TRUE(claimable().empty()) << "claimed: nobody else may take it meanwhile";
        EXPECT_TRUE(journal.remove());
    });
    EXPECT_EQ(claimed, std::vector<Uuid>{abandoned});
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(folder(), abandoned)));

    holder.kill();
    holder.waitForFinished();
    claimed.clear();
    TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& journal) {
        claimed.push_back(journal.sessionID());
        EXPECT_FALSE(journal.read(vault).contents.damage);
    });
    EXPECT_EQ(claimed, std::vector<Uuid>{others});
    live.reset();
}

// A file put under a journal's name after the journal was opened is not that journal: it is
// never removed in its place, whichever road removes the journal, and setting the journal
// aside moves the journal that was read, not what stands under its name now.
TEST_F(TakeJournalTest, AFilePutUnderAJournalsNameIsNotRemovedInItsPlace) {
    const std::string userFile = "the user's own file, begun like a journal: TOLVANE TAKE JOURNAL";
    // Another file takes the journal's name as a rename over it would; the journal stays linked
    // under another name (as a backup tool's copy keeps it), so it can still be set aside.
    const auto putOver = [&](const std::filesystem::path& path) {
        std::filesystem::create_hard_link(path, path.parent_path() / (path.filename().string() + ".kept"));
        const auto other = path.parent_path() / "other";
        std::ofstream(other, std::ios::binary) << userFile;
        std::filesystem::rename(other, path);
    };
    const auto holdsUserFile = [&](const std::filesystem::path& path) {
        const Bytes bytes = journalBytes(path);
        return std::string(bytes.begin(), bytes.end()) == userFile;
    };
    const auto aside = std::filesystem::path(folder()) / std::string(TakeJournalFolder::setAsideFolderName);

    struct Case {
        const char* name;
        // Ends the journal of `id` after another file was put under its name.
        std::function<void(const Uuid& id)> end;
    };
    const std::vector<Case> cases = {
        {"its writer discards it as its take ends",
         [&](const Uuid& id) {
             auto journal = begin(id);
             putOver(journal->path());
             journal->discard();
         }},
        {"a start removes it once settled",
         [&](const Uuid& id) {
             begin(id).reset();
             TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& claimed) {
                 if (claimed.sessionID() != id)
                     return;
                 putOver(claimed.path());
                 EXPECT_TRUE(claimed.remove()) << "the journal claimed is no longer there";
             });
         }},
        {"a start sets it aside",
         [&](const Uuid& id) {
             begin(id).reset();
             const TakeJournalFolder takes = TakeJournalFolder::open(folder());
             bool linked = false;
             const std::optional<TakeJournalFolder> into = takes.inside(TakeJournalFolder::setAsideFolderName, true, linked);
             ASSERT_TRUE(into);
             takes.claimAbandoned([&](TakeJournalFolder::Claimed& claimed) {
                 if (claimed.sessionID() != id)
                     return;
                 putOver(claimed.path());
                 EXPECT_TRUE(claimed.setAside(*into));
             });
             const Bytes setAside = journalBytes(aside / (id.toString() + ".take"));
             EXPECT_EQ(TakeJournalReader::read(setAside, id, vault).kept, TakeJournalContents::Kept::cutShort)
                 << "the journal that was read went aside";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = Uuid::random();
        c.end(id);
        EXPECT_TRUE(holdsUserFile(TakeJournalFolder::fileFor(folder(), id)));
    }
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
        std::ofstream(TakeJournalFolder::fileFor(folder(), id)).flush();
        expected.insert(id);
    }
    const Uuid elsewhere = Uuid::random();
    std::filesystem::create_symlink("/dev/null", TakeJournalFolder::fileFor(folder(), elsewhere));

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const std::size_t baseline = openDescriptors();
    rlimit tight = before;
    tight.rlim_cur = baseline + 120;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::size_t limit = TakeJournalFolder::openLimit();
    std::set<Uuid> claimed;
    std::size_t mostOpen = 0;
    const std::vector<TakeJournalFolder::Unclaimed> unclaimed =
        TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& journal) {
            EXPECT_TRUE(claimed.insert(journal.sessionID()).second) << "claimed twice";
            mostOpen = std::max(mostOpen, openDescriptors());
        });
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_LE(limit, (baseline + 120) / 8);
    EXPECT_EQ(claimed, expected);
    // The listing of /proc/self/fd holds one more while it counts.
    EXPECT_LE(mostOpen, baseline + limit + 1);
    ASSERT_EQ(unclaimed.size(), 1u);
    EXPECT_EQ(unclaimed.front().name, TakeJournalFolder::fileFor(folder(), elsewhere).filename().string());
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
    const auto path = TakeJournalFolder::fileFor(folder(), id);
    Bytes bytes = journalBytes(path);
    const Uuid copyID = Uuid::random();
    std::ofstream(TakeJournalFolder::fileFor(folder(), copyID), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes[5] ^= 0x20;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(TakeJournalReader::read(bytes, id, vault).headerDamaged) << "read as the take it is expected to be";

    int seen = 0;
    std::filesystem::create_directories(folder() / TakeJournalFolder::setAsideFolderName);
    const TakeJournalFolder aside = TakeJournalFolder::open(folder() / TakeJournalFolder::setAsideFolderName);
    TakeJournalFolder::claimAbandoned(folder(), [&](TakeJournalFolder::Claimed& journal) {
        ++seen;
        if (journal.sessionID() == id) {
            const TakeJournalFolder::Claimed::Reading reading = journal.read(vault);
            EXPECT_TRUE(reading.headerMended);
            EXPECT_EQ(reading.contents.audio, pcm);
            return;
        }
        EXPECT_THROW(journal.read(vault), TakeJournalError);
        EXPECT_TRUE(journal.setAside(aside));
    });
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(std::filesystem::exists(TakeJournalFolder::fileFor(folder(), copyID)));
    EXPECT_TRUE(
        std::filesystem::exists(TakeJournalFolder::fileFor(folder() / TakeJournalFolder::setAsideFolderName, copyID)));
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
    const TakeJournalContents contents = readBack(id);
    EXPECT_EQ(contents.audio, pcm);
    // What the refused write left is cut off, and the stop is told in its place: never whole.
    EXPECT_EQ(contents.kept, TakeJournalContents::Kept::cutShort) << contents.describe();
    EXPECT_TRUE(contents.stoppedShort);
    EXPECT_TRUE(contents.recordingCutShort());
    EXPECT_FALSE(contents.text);
}

using tolvane::testing::chunkStarts;

// A disk that fills during a take (a real one: a 1 MB tmpfs): the recording stops going in while
// the text still does, and the journal says so to its reader, with how much was recorded.
TEST_F(TakeJournalTest, AJournalOnAFullDiskSaysItStoppedShortAndStillKeepsTheText) {
    tolvane::testing::SmallDisk disk(dir.path().toStdString() + "/small", "1m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.skipReason();
    const Uuid id = Uuid::random();
    auto journal =
        TakeJournal::begin(disk.path(), id, vault, {journalStart, "whisper.local", "Built-in microphone"});
    const Bytes frame = journalAudio(1600, 5);
    for (int i = 0; i < 60 * 20; ++i) // a minute of 50 ms frames
        journal->appendAudio(frame);
    journal->flushAudio();
    ASSERT_TRUE(journal->audioStopped());
    EXPECT_FALSE(journal->holdsWholeTake());
    EXPECT_NEAR(journal->audioSecondsGiven(), 60.0, 1e-9);
    EXPECT_GT(journal->audioSecondsWritten(), 5.0);
    EXPECT_LT(journal->audioSecondsWritten(), 32.0);
    ASSERT_TRUE(journal->recordText({"words", "Words.", TakeJournal::Road::lateText, std::nullopt}))
        << "the room kept for the text is the text's";
    ASSERT_TRUE(journal->recordLanding(InsertionOutcome::pasteboardPaste));
    ASSERT_TRUE(journal->sealEnd());
    const double written = journal->audioSecondsWritten();
    journal.reset();

    const TakeJournalContents contents =
        TakeJournalReader::read(journalBytes(TakeJournalFolder::fileFor(disk.path(), id)), id, vault);
    EXPECT_EQ(contents.kept, TakeJournalContents::Kept::cutShort);
    EXPECT_TRUE(contents.endMarked);
    EXPECT_FALSE(contents.damage);
    ASSERT_TRUE(contents.stoppedShort);
    EXPECT_NE(contents.stoppedShort->find("no room"), std::string::npos) << *contents.stoppedShort;
    EXPECT_NEAR(contents.recordedSeconds.value_or(0), 60.0, 1e-9);
    EXPECT_NEAR(contents.keptSeconds(), written, 1e-9);
    EXPECT_TRUE(contents.recordingCutShort());
    EXPECT_TRUE(contents.text);
    EXPECT_TRUE(contents.landing);
    EXPECT_NE(contents.describe().find("cut short by its writer"), std::string::npos) << contents.describe();
    EXPECT_NE(contents.keptSummary().find(" s of audio (of 60.00 s recorded), its text and where it went"),
              std::string::npos)
        << contents.keptSummary();
}

// A journal whose take ended with it kept seals its end: a file cut at any chunk boundary reads
// as cut short, with what came before it, never as whole.
TEST_F(TakeJournalTest, ACutOnAChunkBoundaryIsToldWithWhatCameBeforeIt) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes * 3, 4);
    for (std::size_t at = 0; at < pcm.size(); at += TakeJournal::audioChunkBytes)
        journal->appendAudio(std::span(pcm).subspan(at, TakeJournal::audioChunkBytes));
    journal->recordText({"a", "A.", TakeJournal::Road::lateText, std::nullopt});
    ASSERT_TRUE(journal->sealEnd());
    EXPECT_FALSE(journal->recordLanding(InsertionOutcome::pasteboardPaste)) << "nothing follows the end";
    journal.reset();
    const Bytes whole = journalBytes(TakeJournalFolder::fileFor(folder(), id));

    const TakeJournalContents all = TakeJournalReader::read(whole, id, vault);
    EXPECT_EQ(all.kept, TakeJournalContents::Kept::whole) << all.describe();
    EXPECT_EQ(all.chunksKept, 6u); // the take, three of audio, the text, the end
    EXPECT_EQ(all.audio, pcm);
    EXPECT_FALSE(all.recordingCutShort());
    EXPECT_EQ(all.describe(), "whole: kept 0.45 s of audio and its text");

    const std::vector<std::size_t> starts = chunkStarts(whole);
    ASSERT_EQ(starts.size(), 6u);
    for (std::uint32_t kept = 0; kept < starts.size(); ++kept) {
        SCOPED_TRACE(kept);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(starts[kept]));
        const TakeJournalContents contents = TakeJournalReader::read(cut, id, vault);
        EXPECT_FALSE(contents.endMarked);
        EXPECT_EQ(contents.chunksKept, kept);
        if (kept == 0) {
            EXPECT_EQ(contents.kept, TakeJournalContents::Kept::nothing);
            EXPECT_EQ(contents.keptSummary(), "nothing");
            continue;
        }
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::cutShort);
        const std::size_t audioChunks = std::min<std::size_t>(kept - 1, 3);
        EXPECT_EQ(contents.audio, Bytes(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(
                                                                       audioChunks * TakeJournal::audioChunkBytes)));
        EXPECT_EQ(contents.text.has_value(), kept == 5);
        EXPECT_NE(contents.describe().find("cut short after " + std::to_string(kept)), std::string::npos)
            << contents.describe();
    }
    // Cut inside its first chunk: nothing was kept, and the account says exactly that.
    const Bytes inFirst(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(starts[0] + 10));
    const TakeJournalContents none = TakeJournalReader::read(inFirst, id, vault);
    EXPECT_EQ(none.kept, TakeJournalContents::Kept::nothing);
    EXPECT_NE(none.describe().find(": kept nothing"), std::string::npos) << none.describe();
    // Something after the sealed end is damage, not more of the take.
    Bytes longer = whole;
    longer.insert(longer.end(), whole.begin() + static_cast<std::ptrdiff_t>(starts[1]),
                  whole.begin() + static_cast<std::ptrdiff_t>(starts[2]));
    EXPECT_EQ(TakeJournalReader::read(longer, id, vault).kept, TakeJournalContents::Kept::damaged);
}

// The first line is plain text and names the take; the chunks are sealed to the take the file is
// named for. A changed byte in that line loses nothing the chunks hold; a copy of another take's
// journal, or one of a version this build does not know, is not read as this take.
TEST_F(TakeJournalTest, AChangedByteInTheFirstLineLosesNothingOfTheTake) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes * 2, 6);
    journal->appendAudio(pcm);
    journal->recordText({"a", "A.", TakeJournal::Road::lateText, std::nullopt});
    journal->sealEnd();
    journal.reset();
    const Bytes whole = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    const std::size_t lineEnd = chunkStarts(whole).front();
    const std::size_t versionAt = std::string("TOLVANE TAKE JOURNAL ").size();
    for (std::size_t at = 0; at < lineEnd; ++at) {
        if (at == versionAt)
            continue;
        SCOPED_TRACE(at);
        Bytes changed = whole;
        changed[at] ^= 0x01;
        const TakeJournalContents contents = TakeJournalReader::read(changed, id, vault);
        EXPECT_TRUE(contents.headerDamaged);
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::whole);
        EXPECT_EQ(contents.audio, pcm);
        EXPECT_TRUE(contents.text);
    }
    Bytes future = whole;
    future[versionAt] = '7';
    EXPECT_THROW(TakeJournalReader::read(future, id, vault), TakeJournalError) << "left for the build that wrote it";
    EXPECT_THROW(TakeJournalReader::read(whole, Uuid::random(), vault), TakeJournalError)
        << "a copy under another take's name";
    // Its first line and its first chunk lost: the chunks after them still open as this take's.
    Bytes garbage = whole;
    std::fill(garbage.begin(), garbage.begin() + static_cast<std::ptrdiff_t>(lineEnd + 8), std::uint8_t{'x'});
    const TakeJournalContents rest = TakeJournalReader::read(garbage, id, vault);
    EXPECT_EQ(rest.kept, TakeJournalContents::Kept::damaged);
    EXPECT_FALSE(rest.take);
    EXPECT_EQ(rest.audio, pcm);
    std::fill(garbage.begin(), garbage.end(), std::uint8_t{'x'});
    EXPECT_THROW(TakeJournalReader::read(garbage, id, vault), TakeJournalError);
}

// Journals written before ends were sealed (the first version) still read, as what they are:
// whatever their chunks hold, never told whole.
TEST_F(TakeJournalTest, AJournalOfTheFirstVersionStillReads) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    const Bytes pcm = journalAudio(TakeJournal::audioChunkBytes * 2, 8);
    journal->appendAudio(pcm);
    journal->recordText({"a", "A.", TakeJournal::Road::earlyText, std::nullopt});
    journal->recordLanding(InsertionOutcome::accessibilityReplacement);
    journal.reset();
    Bytes old = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    old[std::string("TOLVANE TAKE JOURNAL ").size()] = '1';
    const TakeJournalContents contents = TakeJournalReader::read(old, id, vault);
    EXPECT_FALSE(contents.headerDamaged);
    EXPECT_FALSE(contents.damage);
    EXPECT_EQ(contents.kept, TakeJournalContents::Kept::cutShort);
    EXPECT_EQ(contents.audio, pcm);
    EXPECT_EQ(contents.landing, InsertionOutcome::accessibilityReplacement);
    EXPECT_FALSE(contents.recordingCutShort()) << "its text came after the whole recording";
}

TEST_F(TakeJournalTest, RefusesASecondJournalOfOneTake) {
    const Uuid id = Uuid::random();
    auto journal = begin(id);
    EXPECT_THROW(begin(id), TakeJournalError);
    EXPECT_TRUE(journal->isWriting());
    EXPECT_FALSE(readBack(id).damage);
}

// A six-second take, as the next start finds it after damage to its file: every chunk that
// still opens is kept, in its place, and the gap is told.
TEST_F(TakeJournalTest, ADamagedJournalKeepsEveryChunkThatStillOpens) {
    const Uuid id = Uuid::random();
    constexpr std::size_t chunks = 40; // 6 s
    Bytes pcm;
    ASSERT_TRUE(sealedTake(id, chunks, {"six seconds", "Six seconds.", TakeJournal::Road::earlyText, std::nullopt}, pcm));
    const Bytes whole = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    const std::vector<std::size_t> starts = chunkStarts(whole);
    ASSERT_EQ(starts.size(), chunks + 3); // the take, its audio, its text, its end
    const std::size_t middle = 1 + chunks / 2; // the chunk holding 3.00 s to 3.15 s
    const auto withoutMiddle = [&] {
        Bytes audio(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>((middle - 1) * TakeJournal::audioChunkBytes));
        audio.insert(audio.end(), pcm.begin() + static_cast<std::ptrdiff_t>(middle * TakeJournal::audioChunkBytes), pcm.end());
        return audio;
    }();

    Bytes flipped = whole;
    flipped[starts[middle] + 100] ^= 0x10;
    Bytes impossible = whole;
    impossible[starts[middle] + 3] = 0x7F; // a length of about two gigabytes
    Bytes plausibleButWrong = whole;
    plausibleButWrong[starts[middle]] ^= 0x40; // a length 64 bytes off: the next chunk is not where it says
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(starts[middle] + 1000));
    Bytes removed = whole;
    removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(starts[middle]),
                  removed.begin() + static_cast<std::ptrdiff_t>(starts[middle + 1]));

    struct Case {
        const char* name;
        Bytes bytes;
        Bytes audio;
        bool text;
        std::size_t gaps;
    };
    const std::vector<Case> cases = {
        {"a flipped byte", flipped, withoutMiddle, true, 1},
        {"an impossible length", impossible, withoutMiddle, true, 1},
        {"a length that misleads", plausibleButWrong, withoutMiddle, true, 1},
        {"a chunk removed whole", removed, withoutMiddle, true, 1},
        {"cut short", cut, Bytes(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>((middle - 1) * TakeJournal::audioChunkBytes)), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeJournalContents contents = TakeJournalReader::read(c.bytes, id, vault);
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::damaged);
        ASSERT_TRUE(contents.damage);
        EXPECT_NE(contents.damage->find("chunk " + std::to_string(middle)), std::string::npos) << *contents.damage;
        EXPECT_TRUE(contents.take);
        EXPECT_TRUE(contents.audio == c.audio) << contents.audio.size() << " bytes of audio kept";
        EXPECT_EQ(contents.text.has_value(), c.text);
        ASSERT_EQ(contents.gaps.size(), c.gaps);
        // A file cut inside its last chunk is what a kill leaves: that alone loses nothing said.
        EXPECT_EQ(contents.recordingCutShort(), c.gaps > 0);
        if (c.gaps > 0) {
            EXPECT_EQ(contents.gaps[0].chunksLost, 1u);
            EXPECT_NEAR(contents.gaps[0].afterSeconds, 3.0, 0.001);
            EXPECT_NEAR(contents.gaps[0].lostSeconds, 0.15, 0.01);
            EXPECT_TRUE(contents.endMarked);
        }
    }
}

// However large the file, the reader asks it for no more than one chunk at once.
TEST_F(TakeJournalTest, TheReaderNeverAsksForMoreThanOneChunkAtOnce) {
    const Uuid id = Uuid::random();
    {
        auto journal = begin(id);
        journal->appendAudio(journalAudio(TakeJournal::audioChunkBytes * 3, 9));
        // A long text: the largest chunk a journal holds.
        const std::string words(256u << 10, 'w');
        ASSERT_TRUE(journal->recordText({words, words, TakeJournal::Road::lateText, std::nullopt}));
    }
    Bytes bytes = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    // Followed by more than a chunk's limit of what a disk holds where nothing was written.
    bytes.resize(bytes.size() + TakeJournalReader::chunkLimit + 4096, 0);

    const Counting source(bytes);
    const TakeJournalContents contents = TakeJournalReader::read(source, id, vault);
    EXPECT_EQ(contents.audio.size(), TakeJournal::audioChunkBytes * 3);
    ASSERT_TRUE(contents.text);
    EXPECT_EQ(contents.text->finalText.size(), 256u << 10);
    EXPECT_TRUE(contents.damage) << "what follows the text opens as nothing";
    EXPECT_GT(source.largest, 0u);
    EXPECT_LE(source.largest, TakeJournalReader::chunkLimit);
    EXPECT_LE(source.total, 4 * bytes.size()) << "read a piece at a time, not again and again";
}

// Another take's journal joined to the end of a whole one takes nothing from it: its take is
// whole, and not told as cut short.
TEST_F(TakeJournalTest, AJournalJoinedToAnotherTakesNothingFromIt) {
    const Uuid id = Uuid::random();
    const Uuid next = Uuid::random();
    for (const Uuid& take : {id, next}) {
        auto journal = begin(take);
        journal->appendAudio(journalAudio(TakeJournal::audioChunkBytes * 4, 3));
        ASSERT_TRUE(journal->sealEnd());
    }
    Bytes joined = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    const Bytes other = journalBytes(TakeJournalFolder::fileFor(folder(), next));
    joined.insert(joined.end(), other.begin(), other.end());
    const TakeJournalContents contents = TakeJournalReader::read(joined, id, vault);
    EXPECT_TRUE(contents.endMarked);
    EXPECT_EQ(contents.audio.size(), TakeJournal::audioChunkBytes * 4);
    EXPECT_FALSE(contents.recordingCutShort()) << contents.describe();
}

// A long journal read past damage is read once, not again at each place a chunk was tried:
// sealed under keys this keyring no longer has, not one chunk opens and every offset is
// searched; damaged every megabyte, the search runs again after each.
TEST_F(TakeJournalTest, ADamagedJournalIsReadOnceWhateverItsDamage) {
    const Uuid id = Uuid::random();
    // Nine minutes of audio: longer than the most the reader holds at once, which a reader that
    // loads from each place it tries reads again and again.
    constexpr std::size_t chunks = 3800;
    static_assert(chunks * (TakeJournal::audioChunkBytes + 32) > TakeJournalReader::chunkLimit + (1u << 20));
    Bytes pcm;
    ASSERT_TRUE(sealedTake(id, chunks, {"nine minutes", "Nine minutes.", TakeJournal::Road::lateText, std::nullopt}, pcm));
    const Bytes whole = journalBytes(TakeJournalFolder::fileFor(folder(), id));
    Bytes damaged = whole;
    constexpr std::size_t every = 1u << 20;
    std::size_t flips = 0;
    for (std::size_t at = every; at < damaged.size(); at += every, ++flips)
        damaged[at] ^= 0x20;

    {
        SCOPED_TRACE("sealed under other keys");
        const Counting source(whole);
        const TakeJournalContents contents = TakeJournalReader::read(source, id, CryptoVault::inMemory());
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::nothing);
        EXPECT_FALSE(contents.searchStopped);
        EXPECT_LE(source.total, 2 * whole.size());
    }
    {
        SCOPED_TRACE("damaged every megabyte");
        const Counting source(damaged);
        const TakeJournalContents contents = TakeJournalReader::read(source, id, vault);
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::damaged);
        EXPECT_EQ(contents.gaps.size(), flips);
        EXPECT_EQ(contents.audio.size(), pcm.size() - flips * TakeJournal::audioChunkBytes);
        EXPECT_TRUE(contents.text);
        EXPECT_TRUE(contents.endMarked);
        EXPECT_LE(source.total, 2 * damaged.size());
    }
    {
        // Quiet raw audio written over the middle of a shorter take: a plausible length at every
        // fourth byte, each worth trying.
        SCOPED_TRACE("raw audio in its middle");
        Bytes overwritten(whole.begin(), whole.begin() + (1u << 20));
        for (std::size_t at = 256u << 10; at + 4 <= (768u << 10); at += 4) {
            const auto sample = static_cast<std::uint16_t>(1000 + at % 4000);
            overwritten[at] = static_cast<std::uint8_t>(sample);
            overwritten[at + 1] = static_cast<std::uint8_t>(sample >> 8);
            overwritten[at + 2] = 0;
            overwritten[at + 3] = 0;
        }
        const Counting source(overwritten);
        const TakeJournalContents contents = TakeJournalReader::read(source, id, vault);
        EXPECT_EQ(contents.kept, TakeJournalContents::Kept::damaged);
        EXPECT_TRUE(contents.searchStopped) << contents.describe();
        EXPECT_NE(contents.describe().find("not searched to its end"), std::string::npos) << contents.describe();
        EXPECT_LE(source.total, 2 * overwritten.size());
    }
}

} // namespace
