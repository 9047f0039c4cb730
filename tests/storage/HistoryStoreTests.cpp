/*
 * Exercises the history part of the store against a real database file: saving, reading one row,
 * searching, listing summaries, and replacing a row only while its text is unchanged. A result is
 * first encoded, which seals its raw and final text, and then written as a row. Reading a single
 * bad row fails, while the lists leave it out, count it and log it. To reach states the ordinary
 * calls do not produce, tests change single columns with SQL through `storeCore`, past the
 * encoding.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "platform/SecretStore.h"
#include "storage/CryptoError.h"
#include "storage/StorageError.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// A fixed, whole-millisecond moment, so dates survive the store's JSON exactly.
const Date base = dateFromSecondsSince1970(1'750'000'000.0);

// Fills the optional fields as well, so a column dropped on saving or loading shows up when whole
// results are compared. Each call draws a new id and so makes a separate row.
DictationResult fullResult(Date createdAt, std::string raw = "um so hello world",
                           std::string final = "So, hello world.") {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = createdAt;
    r.targetBundleIdentifier = "org.gnome.TextEditor";
    r.rawText = std::move(raw);
    r.finalText = std::move(final);
    // One entry leaves its last field absent and the other fills it, so both shapes go through the
    // JSON.
    r.providerTrace = {
        {"deepgram", "nova-3", createdAt, createdAt + 850ms, false, 200, std::nullopt},
        {"openai", "gpt-4.1-mini", createdAt + 900ms, createdAt + 1400ms, true, 503, "overloaded"},
    };
    r.timings = StageTimings::forThisProcess();
    r.timings.captureMilliseconds = 2150.25;
    r.timings.speculationOutcome = SpeculationOutcome::hit;
    // Counts from the fields of `r`, because `raw` and `final` have been moved from by now. It
    // must also come after `timings` is assigned as a whole, which would wipe the counts.
    r.timings.recordWordCounts(r.rawText, r.finalText);
    r.estimatedCostUSD = *Decimal::parse("0.000125");
    r.insertionOutcome = InsertionOutcome::pasteboardPaste;
    r.recoverabilityState = RecoverabilityState::textSaved;
    r.audioDurationSeconds = 3.5;
    r.speechModelID = "deepgram.nova-3";
    r.cleanupModelID = "openai.gpt-4.1-mini";
    r.cleanupLevel = CleanupLevel::medium;
    r.cleanupOutcome = CleanupOutcome::applied;
    r.writingProfileID = Uuid::random();
    r.operation = DictationOperation::voiceEdit;
    return r;
}

// Every optional field absent and every enumeration at another case.
DictationResult sparseResult(Date createdAt) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = createdAt;
    r.finalText = "Ok.";
    r.insertionOutcome = InsertionOutcome::copiedForManualInsertion;
    r.speechModelID = "local";
    r.cleanupModelID = "deterministic.local";
    return r;
}

// Turns a saved result into what a summary returns for it, without texts or writing profile. The
// argument is a copy, so the caller can still use the full result.
DictationResult summaryOf(DictationResult r) {
    r.rawText.clear();
    r.finalText.clear();
    r.writingProfileID.reset();
    return r;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // Members are built in this order, and the later ones need the earlier: `openStore` uses
    // `dataFolder` and `secrets`. Destruction runs the other way, so the store closes before its
    // folder is deleted.
    QTemporaryDir dir;
    std::filesystem::path dataFolder = std::filesystem::path(dir.path().toStdString());
    std::shared_ptr<tolvane::testing::FakeSecretStore> secrets =
        std::make_shared<tolvane::testing::FakeSecretStore>();
    std::unique_ptr<LocalStore> store = openStore(secrets);

    std::unique_ptr<LocalStore> openStore(std::shared_ptr<SecretStore> secretStore) {
        LocalStore::Options options;
        options.dataFolder = dataFolder;
        options.secretStore = std::move(secretStore);
        options.keyService = "history-tests";
        return LocalStore::open(options);
    }

    void corrupt(const std::string& sql, const Uuid& id) {
        // `sql` needs exactly one placeholder, for the id. Requiring one changed row keeps a
        // statement that matched nothing from turning a damage test into a test of an intact row.
        storeCore(*store).write([&](WriteTransaction& tx) { ASSERT_EQ(tx.execute(sql, id), 1); });
    }

    std::string storedCost(const Uuid& id) {
        // Reads the column as text, so a test sees the stored spelling and not a Decimal parsed
        // back from it. The row must exist.
        return storeCore(*store).read([&](ReadTransaction& tx) {
            auto row = tx.query("SELECT estimated_cost FROM dictations WHERE id = ?", id);
            row.next();
            return row.text("estimated_cost");
        });
    }

    int rowCount() {
        return storeCore(*store).read([](ReadTransaction& tx) {
            auto row = tx.query("SELECT COUNT(*) AS n FROM dictations");
            row.next();
            return static_cast<int>(row.integer("n"));
        });
    }

    // Saves many rows in one write, oldest first, one second apart.
    std::vector<DictationResult> saveMany(int count) {
        std::vector<DictationResult> saved;
        for (int i = 0; i < count; ++i)
            saved.push_back(sparseResult(base + std::chrono::seconds(i)));
        // Encoding is finished before the write begins, so the transaction holds nothing but
        // inserts. The two vectors run in parallel: `encoded[i]` belongs to `saved[i]`.
        std::vector<EncodedDictation> encoded;
        for (const auto& r : saved)
            encoded.push_back(store->history().encodeDictation(r));
        storeCore(*store).write([&](WriteTransaction& tx) {
            for (std::size_t i = 0; i < saved.size(); ++i)
                storeCore(*store).insertDictation(tx, saved[i], encoded[i]);
        });
        return saved;
    }
};

// A file that cannot be opened gives an empty string and no error, so finding some text absent
// proves little unless other text is found present.
std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(HistoryStoreTest, EveryFieldRoundTripsAndTextsAreSealed) {
    const auto full = fullResult(base);
    const auto sparse = sparseResult(base + 1s);
    store->history().saveDictation(full);
    store->history().saveDictation(sparse);

    EXPECT_EQ(store->history().dictation(full.id), full);
    EXPECT_EQ(store->history().dictation(sparse.id), sparse);
    EXPECT_EQ(store->history().dictation(Uuid::random()), std::nullopt);
    EXPECT_EQ(storedCost(full.id), "0.000125");

    const auto folder = dataFolder / "Tolvane";
    // A fresh write may still lie in the write-ahead log, so both files are searched. Finding
    // "nova-3" in the same bytes shows that the row was there to be searched.
    const auto bytes = fileContents(folder / "tolvane.sqlite") + fileContents(folder / "tolvane.sqlite-wal");
    EXPECT_EQ(bytes.find("hello world"), std::string::npos);
    EXPECT_NE(bytes.find("nova-3"), std::string::npos); // the trace is plain JSON on purpose
}

TEST_F(HistoryStoreTest, SavingTheSameIdReplacesTheRowAndInsertIfAbsentKeepsIt) {
    auto first = fullResult(base);
    store->history().saveDictation(first);
    // The replacement is the sparse result, so an optional column left over from the full one
    // would break the comparison.
    auto second = sparseResult(base + 5s);
    second.id = first.id;
    store->history().saveDictation(second);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(store->history().dictation(first.id), second);

    const auto encoded = store->history().encodeDictation(first);
    store->history().insertDictationIfAbsent(first, encoded);
    EXPECT_EQ(store->history().dictation(first.id), second);
}

TEST_F(HistoryStoreTest, EncodingTheSameResultTwiceGivesDifferentCiphertexts) {
    const auto r = fullResult(base);
    // The same text sealed twice must not give the same bytes, or equal dictations could be
    // recognised in the file. The trace is not sealed and comes out identical.
    const auto a = store->history().encodeDictation(r);
    const auto b = store->history().encodeDictation(r);
    EXPECT_NE(a.rawCiphertext, b.rawCiphertext);
    EXPECT_NE(a.finalCiphertext, b.finalCiphertext);
    EXPECT_EQ(a.providerTrace, b.providerTrace);
}

TEST_F(HistoryStoreTest, AKeyFailureWhileEncodingWritesNothing) {
    // Makes the fake answer a key lookup with a refusal. Nothing has been sealed in this test yet,
    // so the save below is the first to need a key.
    secrets->findStatuses.push_back(SecretStatus::userCanceled);
    EXPECT_THROW(store->history().saveDictation(fullResult(base)), KeychainError);
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(HistoryStoreTest, SearchLimitIsHeldBetweenOneAndAThousand) {
    // One row more than the upper limit; with only 1000 rows, a search without a cap would pass as
    // well. Limits are clamped and not refused: 0 and -7 become 1, 3 stays 3, and 5000 becomes
    // 1000.
    saveMany(1001);
    struct Case {
        std::int64_t limit;
        std::size_t expected;
    };
    for (const auto& c : {Case{0, 1}, Case{-7, 1}, Case{3, 3}, Case{5000, 1000}}) {
        const auto listing = store->history().searchDictations(c.limit, "");
        EXPECT_EQ(listing.dictations.size(), c.expected) << c.limit;
        EXPECT_EQ(listing.skippedRowCount, 0);
    }
    // Newest first, texts opened.
    const auto three = store->history().searchDictations(3, "").dictations;
    EXPECT_EQ(three[0].createdAt, base + 1000s);
    EXPECT_EQ(three[2].createdAt, base + 998s);
    EXPECT_EQ(three[0].finalText, "Ok.");
}

TEST_F(HistoryStoreTest, SearchMatchesFinalOrRawTextIgnoringCaseNewestFirst) {
    const auto inFinal = fullResult(base, "uh", "Hello there.");
    const auto inRawOnly = fullResult(base + 1s, "say HELLO to them", "Greetings to them.");
    const auto neither = fullResult(base + 2s, "goodbye", "Goodbye.");
    // Canonically equivalent spellings match: the query below is decomposed, the text composed.
    const auto accented = fullResult(base + 3s, "x", "Caf\u00e9 at noon");
    for (const auto& r : {inFinal, inRawOnly, neither, accented})
        store->history().saveDictation(r);

    // One result has "Hello" in its final text, the other "HELLO" in its raw text alone. The
    // second was created a second later and so comes first.
    const auto found = store->history().searchDictations(1000, "hello").dictations;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, inRawOnly.id);
    EXPECT_EQ(found[1].id, inFinal.id);

    const auto cafe = store->history().searchDictations(1000, "CAFE\u0301").dictations;
    ASSERT_EQ(cafe.size(), 1u);
    EXPECT_EQ(cafe[0].id, accented.id);
    EXPECT_TRUE(store->history().searchDictations(1000, "cafe").dictations.empty()); // accents still count
    // The query is not trimmed. One space occurs in three of the four results, all but "goodbye"
    // with "Goodbye.", and two spaces in a row occur in none, whereas an empty query would list
    // all four.
    EXPECT_EQ(store->history().searchDictations(1000, " ").dictations.size(),
              3u); // a space is not an empty query
    EXPECT_TRUE(store->history().searchDictations(1000, "  ").dictations.empty());
}

TEST_F(HistoryStoreTest, SummariesCoverStartUpToEndWithoutTexts) {
    const auto atStart = fullResult(base);
    const auto before = fullResult(base - 1ms);
    const auto inside = fullResult(base + 30s);
    const auto atEnd = fullResult(base + 60s);
    for (const auto& r : {atStart, before, inside, atEnd})
        store->history().saveDictation(r);

    // The window includes its start and excludes its end: `before` misses it by one millisecond,
    // and `atEnd` lies exactly on the excluded edge. The rows were saved out of time order, so the
    // order of the list has to come from `createdAt`.
    const auto bounded = store->history().dictationSummaries(base, base + 60s, std::nullopt);
    EXPECT_EQ(bounded.dictations, (std::vector{summaryOf(inside), summaryOf(atStart)}));

    const auto open = store->history().dictationSummaries(base, std::nullopt, std::nullopt);
    EXPECT_EQ(open.dictations, (std::vector{summaryOf(atEnd), summaryOf(inside), summaryOf(atStart)}));

    EXPECT_EQ(store->history().dictationSummaries(base, std::nullopt, 2).dictations.size(), 2u);
    // A limit of 0 is raised to 1, as in the search, and gives the newest row in the window.
    EXPECT_EQ(store->history().dictationSummaries(base, base + 60s, 0).dictations,
              std::vector{summaryOf(inside)});
}

TEST_F(HistoryStoreTest, SummariesNeedNoKey) {
    const auto r = fullResult(base);
    store->history().saveDictation(r);
    // Another process whose secret store refuses every key.
    auto locked = std::make_shared<tolvane::testing::FakeSecretStore>();
    locked->findStatuses.assign(10, SecretStatus::userCanceled);
    // The new store opens before the assignment destroys the old one. It is a separate object with
    // its own secret store, so a summary that tried to open a sealed text would fail here.
    store = openStore(locked);
    EXPECT_EQ(store->history().dictationSummaries(base, std::nullopt, std::nullopt).dictations,
              std::vector{summaryOf(r)});
    // A key that cannot be had is not a damaged row: the search fails as a whole.
    EXPECT_THROW(store->history().searchDictations(10, ""), KeychainError);
}

TEST_F(HistoryStoreTest, LenientColumnsReadAsTheirFallbacks) {
    struct Case {
        const char* sql;
        std::function<void(DictationResult&)> expected;
    };
    // An unknown value in these columns costs only that field: optional ones become absent, the
    // cost becomes 0 and the operation becomes `dictation`. 'Applied', with its capital, counts as
    // unknown too.
    const std::vector<Case> cases = {
        {"UPDATE dictations SET cleanup_level = 'loud' WHERE id = ?",
         [](auto& r) { r.cleanupLevel.reset(); }},
        {"UPDATE dictations SET cleanup_outcome = 'Applied' WHERE id = ?",
         [](auto& r) { r.cleanupOutcome.reset(); }},
        {"UPDATE dictations SET operation = 'edit' WHERE id = ?",
         [](auto& r) { r.operation = DictationOperation::dictation; }},
        {"UPDATE dictations SET estimated_cost = 'twelve' WHERE id = ?",
         [](auto& r) { r.estimatedCostUSD = Decimal(0); }},
        {"UPDATE dictations SET writing_profile_id = 'nobody' WHERE id = ?",
         [](auto& r) { r.writingProfileID.reset(); }},
    };
    for (const auto& c : cases) {
        auto r = fullResult(base);
        store->history().saveDictation(r);
        corrupt(c.sql, r.id);
        // The expected result gets the one change the damage should cause, so comparing it whole
        // also shows that the other fields stayed as saved.
        c.expected(r);
        EXPECT_EQ(store->history().dictation(r.id), r) << c.sql;
    }
}

TEST_F(HistoryStoreTest, AnUnreadableRowIsLeftOutOfListsAndReported) {
    struct Case {
        const char* sql;
        bool summaryFails; // summaries neither open texts nor read the writing profile
        bool corruptError; // fileReadCorrupt rather than the vault's or decoder's own error
    };
    // The two ciphertext cases leave the summaries whole, because those open no text. Unknown
    // enumeration words and an out-of-range date give fileReadCorrupt; damaged ciphertext, broken
    // JSON and a date that is not a number keep the error of the step that failed.
    const std::vector<Case> cases = {
        {"UPDATE dictations SET insertion_outcome = 'PasteboardPaste' WHERE id = ?", true, true},
        {"UPDATE dictations SET recoverability_state = 'lost' WHERE id = ?", true, true},
        {"UPDATE dictations SET raw_ciphertext = zeroblob(40) WHERE id = ?", false, false},
        {"UPDATE dictations SET final_ciphertext = x'0102' WHERE id = ?", false, false},
        {"UPDATE dictations SET provider_trace = CAST('[{' AS BLOB) WHERE id = ?", true, false},
        {"UPDATE dictations SET timings = CAST('{\"rawWordCount\":\"two\"}' AS BLOB) WHERE id = ?", true,
         false},
        {"UPDATE dictations SET created_at = 'yesterday' WHERE id = ?", true, false},
        {"UPDATE dictations SET created_at = 1e10 WHERE id = ?", true, true}, // past what a Date can hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        storeCore(*store).write([](WriteTransaction& tx) { tx.execute("DELETE FROM dictations"); });
        // The damaged row sits between two sound ones, so the checks show that a list goes on past
        // it.
        const auto older = fullResult(base);
        const auto damaged = fullResult(base + 1s);
        const auto newer = fullResult(base + 2s);
        for (const auto& r : {older, damaged, newer})
            store->history().saveDictation(r);
        corrupt(c.sql, damaged.id);

        // Started after the saves and read before the summaries run, so the single line expected
        // is the search's own.
        LogCapture log;
        const auto search = store->history().searchDictations(1000, "");
        EXPECT_EQ(search.skippedRowCount, 1);
        ASSERT_EQ(search.dictations.size(), 2u);
        EXPECT_EQ(search.dictations[0].id, newer.id);
        EXPECT_EQ(search.dictations[1].id, older.id);
        const auto lines = log.messages("local-store");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(damaged.id.toString()), std::string::npos);
        EXPECT_EQ(log.records()[0].level, LogLevel::error);

        // No end is given, so rows with an impossible date stay in range: 1e10 lies after `base`,
        // and SQLite orders text such as 'yesterday' after every number. Both are met and counted
        // as skipped.
        const auto summaries = store->history().dictationSummaries(base, std::nullopt, std::nullopt);
        EXPECT_EQ(summaries.skippedRowCount, c.summaryFails ? 1 : 0);
        EXPECT_EQ(summaries.dictations.size(), c.summaryFails ? 2u : 3u);

        // Reading the row itself still fails, with the row's own error.
        if (c.corruptError) {
            try {
                store->history().dictation(damaged.id);
                ADD_FAILURE() << "no error";
            } catch (const StorageError& e) {
                EXPECT_EQ(e.code(), StorageError::Code::fileReadCorrupt);
            }
        } else {
            // The type of the error differs between these cases, so any `Error` will do.
            EXPECT_THROW(store->history().dictation(damaged.id), Error);
        }
    }
}

TEST_F(HistoryStoreTest, ARowWhoseIdIsNotAUuidIsSkippedWithoutLoggingIt) {
    const auto r = fullResult(base);
    store->history().saveDictation(r);
    store->history().saveDictation(fullResult(base + 1s));
    // An id that is not a UUID is arbitrary text from the file, so the log line must report the
    // row without quoting it.
    corrupt("UPDATE dictations SET id = 'secret words' WHERE id = ?", r.id);
    LogCapture log;
    EXPECT_EQ(store->history().searchDictations(10, "").skippedRowCount, 1);
    ASSERT_EQ(log.messages("local-store").size(), 1u);
    EXPECT_EQ(log.messages("local-store")[0].find("secret"), std::string::npos);
}

TEST_F(HistoryStoreTest, ReplaceOnlyWhileTheFinalTextIsUnchanged) {
    const auto saved = fullResult(base, "raw", "Caf\u00e9 au lait.");
    store->history().saveDictation(saved);
    auto polished = saved;
    polished.finalText = "A café au lait.";
    const auto encoded = store->history().encodeDictation(polished);

    auto missing = polished;
    missing.id = Uuid::random();
    // An id with no row returns false and inserts nothing, so a dictation deleted in the meantime
    // is not brought back.
    EXPECT_FALSE(store->history().replaceDictationIfFinalTextUnchanged(
        missing, saved.finalText, store->history().encodeDictation(missing)));
    EXPECT_EQ(rowCount(), 1);

    // One differing character, "!" in place of ".", is enough to refuse the change and keep the
    // stored row.
    EXPECT_FALSE(
        store->history().replaceDictationIfFinalTextUnchanged(polished, "Caf\u00e9 au lait!", encoded));
    EXPECT_EQ(store->history().dictation(saved.id), saved);

    // Canonically equivalent to what is stored (decomposed é): the row is replaced.
    EXPECT_TRUE(
        store->history().replaceDictationIfFinalTextUnchanged(polished, "Cafe\u0301 au lait.", encoded));
    EXPECT_EQ(store->history().dictation(saved.id), polished);

    corrupt("UPDATE dictations SET insertion_outcome = 'x' WHERE id = ?", saved.id);
    // The expected text matches what is stored, so the failure comes from the unreadable outcome:
    // such a row raises an error and does not count as merely changed.
    EXPECT_THROW(store->history().replaceDictationIfFinalTextUnchanged(polished, polished.finalText, encoded),
                 StorageError);
}
