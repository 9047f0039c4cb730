// A database file damaged on disk: what can still be read is read, nothing more is written
// over it, and the user hears of it once, in the store's words.
#include <algorithm>
#include <fstream>
#include <iterator>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/Log.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"
#include "support/FakeSecretStore.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

constexpr int savedCount = 400;

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites the whole page that holds `marker` with a fixed pseudo-random pattern.
void overwritePageHolding(const std::filesystem::path& file, const std::string& marker) {
    constexpr std::size_t pageSize = 4096;
    const std::string bytes = contentsOf(file);
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, pageSize); // the header page stays, so the file still opens
    // Opening for reading as well as writing matters: output mode alone would truncate the file,
    // while this changes only the bytes put below.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // Integer division rounds down to the start of the page: a marker found at 10000 lies in page
    // 2, so writing starts at 8192.
    out.seekp(static_cast<std::streamoff>(at / pageSize * pageSize));
    // The xorshift state must not start at zero, because the shifts and XORs would keep it there
    // and fill the page with zeros. A fixed seed writes the same bytes on each run.
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < pageSize; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        out.put(static_cast<char>(state & 0xff));
    }
}

// The semicolon ends the number, so a search for row 20 cannot stop at row 200: "model-of-row-20;"
// is no part of "model-of-row-200;".
std::string modelOfRow(int index) {
    return "model-of-row-" + std::to_string(index) + ";"; // found only in the row itself
}

class DamagedFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Handed both to the store that fills the file and to the one opened after the damage, so the
    // second looks for its keys where the first put them.
    std::shared_ptr<tolvane::testing::FakeSecretStore> secrets =
        std::make_shared<tolvane::testing::FakeSecretStore>();

    LocalStore::Options options() {
        LocalStore::Options result;
        result.dataFolder = std::filesystem::path(dir.path().toStdString());
        result.secretStore = secrets;
        result.keyService = "damaged-file-tests";
        return result;
    }

    std::filesystem::path file() const {
        return std::filesystem::path(dir.path().toStdString()) / "Tolvane" / "tolvane.sqlite";
    }

    // A history of `savedCount` dictations, the store closed so the file holds everything.
    void fill() {
        auto store = LocalStore::open(options());
        // Row i is created i seconds after this moment. The first test repeats the number to place
        // its time window, so the two must change together.
        const Date start = dateFromSecondsSince1970(1'750'000'000.0);
        for (int i = 0; i < savedCount; ++i) {
            DictationResult r;
            r.id = Uuid::random();
            r.createdAt = start + std::chrono::seconds(i);
            r.rawText =
                "so I wanted to follow up on the meeting about the quarterly numbers " + std::to_string(i);
            r.finalText = "I wanted to follow up on the meeting about the quarterly numbers.";
            r.speechModelID = modelOfRow(i);
            r.cleanupModelID = "openai.gpt-4.1-mini";
            store->history().saveDictation(r);
        }
    }
};

TEST_F(DamagedFileTest, ReadsSkipWhatTheyCannotReadAndWritesStopWithOneNotice) {
    fill();
    // Row 200 sits in the middle of the history, away from the first and last rows the table below
    // expects (0, 100, 299, 390 and 399).
    const std::string damagedRow = modelOfRow(savedCount / 2);
    overwritePageHolding(file(), damagedRow);
    const std::string damaged = contentsOf(file());

    LogCapture log;
    auto store = LocalStore::open(options());
    const auto listed = store->history().searchDictations(1000, "");
    EXPECT_GE(listed.skippedRowCount, 1);
    EXPECT_LT(listed.dictations.size(), static_cast<std::size_t>(savedCount));
    EXPECT_GT(listed.dictations.size(), 0u);
    const auto summaries = store->history().dictationSummaries(Date{}, std::nullopt, std::nullopt);
    EXPECT_GE(summaries.skippedRowCount, 1);

    // Only the damaged page's rows are missing: the lists go on past it, newest first, within
    // their window and limit.
    const Date start = dateFromSecondsSince1970(1'750'000'000.0);
    struct Case {
        const char* name;
        DictationListing listing;
        int newest;
        int oldest;
        std::size_t atLeast;
    };
    // The window in the third case includes its start and excludes its end: seconds 100 to 299
    // hold 200 rows, of which up to 20 may be lost with the page. The last case asks for the ten
    // newest, 399 down to 390, none of them near row 200, so it must return all ten.
    const Case cases[] = {
        {"search", listed, savedCount - 1, 0, savedCount - 20},
        {"summaries", summaries, savedCount - 1, 0, savedCount - 20},
        {"summaries between",
         store->history().dictationSummaries(start + 100s, start + 300s, std::nullopt), 299, 100, 180},
        {"summaries limited", store->history().dictationSummaries(Date{}, std::nullopt, 10),
         savedCount - 1, savedCount - 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& rows = c.listing.dictations;
        ASSERT_GE(rows.size(), c.atLeast);
        EXPECT_EQ(rows.front().speechModelID, modelOfRow(c.newest));
        EXPECT_EQ(rows.back().speechModelID, modelOfRow(c.oldest));
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; }));
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                                 [&](const auto& r) { return r.speechModelID == damagedRow; }));
    }

    // The notice the interface shows, in the store's words, for as long as the session lasts.
    const auto notice = store->damageNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind(), DatabaseError::Kind::damaged);
    EXPECT_NE(std::string(notice->what()).find("Nothing more will be saved"), std::string::npos);

    // One write each through history, profiles and library, since the stop covers the whole store
    // and not just the damaged table. The lambdas hold references, so they must run before
    // `store.reset()`.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"saveDictation", [&] { store->history().saveDictation(listed.dictations.front()); }},
        {"setPreference", [&] { store->profiles().setPreference("after-damage", true); }},
        {"saveDictionaryRule",
         [&] {
             DictionaryRule rule;
             rule.id = Uuid::random();
             rule.trigger = "tolvane";
             rule.replacement = "Tolvane";
             store->library().saveDictionaryRule(rule);
         }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        // Caught by hand so that the kind and the text can be examined. The text must not repeat
        // SQLite's own wording, "database disk image is malformed".
        try {
            write();
            ADD_FAILURE() << "the write went through";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::damaged);
            EXPECT_EQ(std::string(error.what()).find("malformed"), std::string::npos) << error.what();
        }
    }
    // Closed before the comparison, so that anything written on closing would count as well.
    store.reset();
    EXPECT_TRUE(contentsOf(file()) == damaged) << "the damaged file was written to";

    // Four listings and three refused writes have run by now, yet the message may appear just
    // once.
    int notices = 0;
    for (const auto& message : log.messages("local-store"))
        notices += message.find("writes are stopped") != std::string::npos ? 1 : 0;
    EXPECT_EQ(notices, 1);
}

TEST_F(DamagedFileTest, AFileThatIsNotADatabaseFallsBackToMemoryAndIsLeftAlone) {
    fill();
    {
        // Overwrites the first 52 bytes in place, 51 characters and the string's closing zero, and
        // with them the signature by which SQLite knows its files. The inner scope closes the
        // stream, so the bytes are in the file before it is read back below.
        std::fstream out(file(), std::ios::binary | std::ios::in | std::ios::out);
        out.write("this is not a database file, whatever its name says", 52);
    }
    const std::string damaged = contentsOf(file());

    LogCapture log;
    // Here the header itself is gone, so the file cannot stay in use as it did in the test above.
    // The failure is reported in `notice`, and the caller still gets a working store.
    auto opening = LocalStore::openWithFallback(options());
    EXPECT_EQ(opening.notice, std::string(LocalStore::fallbackNotice));
    EXPECT_TRUE(opening.store->isInMemory());
    EXPECT_FALSE(opening.store->damageNotice()) << "the memory store itself is sound";
    opening.store.reset();
    EXPECT_TRUE(contentsOf(file()) == damaged) << "the damaged file was written to";
}

} // namespace
