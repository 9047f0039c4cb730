// The history's own operations beside plain SQLite doing the same I/O, so the ratio of each
// pair is what sealing, JSON and the store's bookkeeping add:
//   saveDictation          vs rawInsert   (one INSERT OR REPLACE of the same bytes, own transaction)
//   searchDictations       vs rawSelect   (the same 1000 newest rows stepped and copied)
//   dictationSummaries     vs rawSummarySelect (the same summary columns of all 10,000 rows)
#include <benchmark/benchmark.h>

#include "support/FakeSecretStore.h"

#include <memory>

#include <QTemporaryDir>
#include <sqlite3.h>

#include "platform/SecretStore.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// Ten times the 1000 rows that the search pair reads, so its limit cuts the table, while the
// summary pair goes through all of it.
constexpr int storedRowCount = 10000;

// A forty-word dictation with a speech call, a polish call that fell back once, and the
// timings a real dictation records.
DictationResult typicalResult(Date createdAt) {
    // All results share the same texts and figures; only the id, `createdAt` and the call times
    // derived from it differ, so rows cost about the same to encode.
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = createdAt;
    r.targetBundleIdentifier = "org.mozilla.firefox";
    r.rawText = "so um I wanted to follow up on the meeting yesterday about the quarterly numbers and uh see "
                "whether we could move the review to Thursday afternoon because Maria is out on Friday and "
                "we really need her input on the forecast";
    r.finalText =
        "I wanted to follow up on yesterday's meeting about the quarterly numbers and see whether we "
        "could move the review to Thursday afternoon. Maria is out on Friday, and we really need her "
        "input on the forecast.";
    // Times are offsets from `createdAt`. The second polish call starts at 2100 ms, where the
    // failed one ended.
    r.providerTrace = {
        {"deepgram", "nova-3", createdAt, createdAt + 820ms, false, 200, std::nullopt},
        {"anthropic", "claude-haiku", createdAt + 830ms, createdAt + 2100ms, false, 529, "overloaded"},
        {"openai", "gpt-4.1-mini", createdAt + 2100ms, createdAt + 2900ms, true, 200, std::nullopt},
    };
    r.timings = StageTimings::forThisProcess();
    r.timings.audioRouteName = "Built-in Audio Analog Stereo";
    r.timings.shortcutEventToControllerMilliseconds = 1.2;
    r.timings.shortcutEventToPillMilliseconds = 14.8;
    r.timings.controllerToAudioStartMilliseconds = 38.5;
    r.timings.keyDownToFirstAudioMilliseconds = 61.0;
    r.timings.captureMilliseconds = 11250.0;
    r.timings.connectMilliseconds = 140.2;
    r.timings.firstPartialMilliseconds = 410.7;
    r.timings.audioStopMilliseconds = 12.4;
    r.timings.asrFinalizeMilliseconds = 180.9;
    r.timings.cleanupMilliseconds = 2070.3;
    r.timings.cleanupPassCount = 1;
    r.timings.cleanupInputTokens = 912;
    r.timings.cleanupOutputTokens = 61;
    r.timings.speculationOutcome = SpeculationOutcome::missDiscarded;
    r.timings.validationMilliseconds = 3.1;
    r.timings.validationOutcome = "accepted";
    r.timings.insertionMilliseconds = 42.0;
    // Takes both texts, so it has to come after they are set.
    r.timings.recordWordCounts(r.rawText, r.finalText);
    r.estimatedCostUSD = *Decimal::parse("0.000914");
    r.insertionOutcome = InsertionOutcome::accessibilityReplacement;
    r.recoverabilityState = RecoverabilityState::textSaved;
    // Matches the 11250 ms of capture time above.
    r.audioDurationSeconds = 11.25;
    r.speechModelID = "deepgram.nova-3";
    r.cleanupModelID = "openai.gpt-4.1-mini";
    r.cleanupLevel = CleanupLevel::medium;
    r.cleanupOutcome = CleanupOutcome::applied;
    r.operation = DictationOperation::dictation;
    return r;
}

// A store of its own in a temporary folder, with a fake secret store so that no desktop keyring is
// needed.
struct StoreFixture {
    // Declared before `store` on purpose worth keeping: members are destroyed in reverse, so the
    // store is closed before its folder is deleted.
    QTemporaryDir dir;
    std::unique_ptr<LocalStore> store;

    StoreFixture() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = std::make_shared<testing::FakeSecretStore>();
        options.keyService = "bench";
        store = LocalStore::open(options);
    }

    // `count` typical rows, one second apart, in one write.
    void fill(int count) {
        // dictationSummaries and rawSummarySelect start from this same instant, which is how they
        // cover every row. Row 0 lies exactly on it.
        const Date start = dateFromSecondsSince1970(1'750'000'000.0);
        std::vector<std::pair<DictationResult, EncodedDictation>> rows;
        for (int i = 0; i < count; ++i) {
            auto r = typicalResult(start + std::chrono::seconds(i));
            // Encoding happens before the write begins, so the transaction holds only inserts. It
            // also has to precede the move of `r` on the next line.
            auto encoded = store->history().encodeDictation(r);
            rows.emplace_back(std::move(r), std::move(encoded));
        }
        // One transaction for all rows; one for each would mean 10,000 commits during setup.
        storeCore(*store).write([&](WriteTransaction& tx) {
            for (const auto& [r, encoded] : rows)
                storeCore(*store).insertDictation(tx, r, encoded);
        });
    }
};

// The same file settings the store uses (WAL, synchronous=NORMAL), over the store's own file.
struct RawConnection {
    // A second connection to a file the store still has open. Statements from prepare() belong to
    // the caller and must be finalized before this object goes, since sqlite3_close refuses to
    // close while any remain.
    sqlite3* db = nullptr;
    explicit RawConnection(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &db);
        // The journal mode is kept in the database file, but `synchronous` applies to one
        // connection and so has to be set here too.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    ~RawConnection() { sqlite3_close(db); }
    // Returns null if SQLite rejects the SQL, for instance when a column named in it no longer
    // exists in the store's schema.
    sqlite3_stmt* prepare(const char* sql) const {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    }
};

// Covers the whole save, including the sealing and encoding that rawInsert does once before its
// loop.
void saveDictation(benchmark::State& state) {
    StoreFixture fixture;
    auto result = typicalResult(dateFromSecondsSince1970(1'750'000'000.0));
    for (auto _ : state) {
        // With a new id each round adds a row; the same id would name the same dictation again.
        result.id = Uuid::random();
        fixture.store->history().saveDictation(result);
    }
}

// The floor: a prepared insert of already sealed and encoded bytes, one transaction per row.
void rawInsert(benchmark::State& state) {
    StoreFixture fixture;
    const auto result = typicalResult(dateFromSecondsSince1970(1'750'000'000.0));
    // Done once outside the loop, so the timed part has no sealing or JSON in it.
    const auto encoded = fixture.store->history().encodeDictation(result);
    // `cost` and `target` are locals because the statement keeps pointers into them.
    const auto cost = result.estimatedCostUSD.toString();
    const auto target = *result.targetBundleIdentifier;
    RawConnection raw(fixture.store->databasePath());
    // The column list must agree with the store's own table, and its order fixes the parameter
    // numbers used in the loop.
    sqlite3_stmt* insert = raw.prepare(
        "INSERT OR REPLACE INTO dictations (id, created_at, target_bundle_id, raw_ciphertext, "
        "final_ciphertext, "
        "provider_trace, timings, estimated_cost, insertion_outcome, recoverability_state, audio_duration, "
        "speech_model_id, cleanup_model_id, cleanup_level, cleanup_outcome, writing_profile_id, operation) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // SQLITE_STATIC tells SQLite not to copy, so the bytes must stay unchanged and alive until
    // they are bound again or the statement is finalized.
    const auto blob = [&](int index, const Bytes& bytes) {
        sqlite3_bind_blob(insert, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    };
    const auto text = [&](int index, const std::string& value) {
        sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    for (auto _ : state) {
        // Lives until the end of the round, past the step that reads it.
        const auto id = Uuid::random().toString();
        // Takes the write lock at once rather than at the first write.
        sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        text(1, id);
        sqlite3_bind_double(insert, 2, secondsSince1970(result.createdAt));
        text(3, target);
        blob(4, encoded.rawCiphertext);
        blob(5, encoded.finalCiphertext);
        blob(6, encoded.providerTrace);
        blob(7, encoded.timings);
        text(8, cost);
        sqlite3_bind_text(insert, 9, "accessibilityReplacement", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 10, "textSaved", -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 11, result.audioDurationSeconds);
        text(12, result.speechModelID);
        text(13, result.cleanupModelID);
        sqlite3_bind_text(insert, 14, "medium", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 15, "applied", -1, SQLITE_STATIC);
        // typicalResult sets no writing profile, so this column is null.
        sqlite3_bind_null(insert, 16);
        sqlite3_bind_text(insert, 17, "dictation", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        // A stepped statement has to be reset before new values can be bound to it in the next
        // round.
        sqlite3_reset(insert);
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Must come before `raw` is destroyed at the end of the function.
    sqlite3_finalize(insert);
}

// Filled once and shared by the read benchmarks; removed with its folder at exit.
StoreFixture& filledStore() {
    static StoreFixture fixture;
    // A static initialiser runs once, so the rows are written on the first call only, whichever
    // read benchmark makes it. Callers fetch the store before their loop, which keeps the filling
    // out of the timing.
    static const bool filled = (fixture.fill(storedRowCount), true);
    (void)filled;
    return fixture;
}

// Argument 0: an empty query (every row opened and kept); 1: a word in some texts.
void searchDictations(benchmark::State& state) {
    auto& store = *filledStore().store;
    const std::string query = state.range(0) == 0 ? "" : "thursday";
    for (auto _ : state) {
        auto listing = store.history().searchDictations(1000, query);
        benchmark::DoNotOptimize(listing.dictations.data());
    }
    // Counts the 1000 rows asked for per round, as rawSelect does, so the two rates compare
    // directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

// Steps `sql` and copies every column of every row out, as a reader that decodes after its
// read must; returns the number of rows.
int copyRows(sqlite3_stmt* statement) {
    // Leaves the statement reset but with its parameters still bound, so the caller can run it
    // again at once.
    int rows = 0;
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        values.clear();
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // SQLite returns null here for a NULL or zero-length value; the empty literal with
            // length 0 then gives an empty string. Asking for the blob before its size matters,
            // because the first call may convert the value and change its length.
            const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
            values.emplace_back(data ? data : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
        }
        // Keeps the compiler from dropping copies that nothing else reads.
        benchmark::DoNotOptimize(values.data());
        ++rows;
    }
    sqlite3_reset(statement);
    return rows;
}

void rawSelect(benchmark::State& state) {
    auto& fixture = filledStore();
    RawConnection raw(fixture.store->databasePath());
    sqlite3_stmt* select = raw.prepare("SELECT * FROM dictations ORDER BY created_at DESC LIMIT 1000");
    for (auto _ : state) {
        // An explicit read transaction around the query, as one unit of work per round.
        sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(copyRows(select));
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

// `start` is the time of the oldest row, so all 10,000 fall in range, matching the count reported
// below.
void dictationSummaries(benchmark::State& state) {
    auto& store = *filledStore().store;
    const Date start = dateFromSecondsSince1970(1'750'000'000.0);
    for (auto _ : state) {
        auto listing = store.history().dictationSummaries(start, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(listing.dictations.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * storedRowCount);
}

void rawSummarySelect(benchmark::State& state) {
    auto& fixture = filledStore();
    RawConnection raw(fixture.store->databasePath());
    // Leaves out both ciphertexts and the writing profile id, so no sealed text is copied.
    sqlite3_stmt* select = raw.prepare(
        "SELECT id, created_at, target_bundle_id, provider_trace, timings, estimated_cost, "
        "insertion_outcome, "
        "recoverability_state, audio_duration, speech_model_id, cleanup_model_id, cleanup_level, "
        "cleanup_outcome, operation FROM dictations WHERE created_at >= ? ORDER BY created_at DESC");
    // Bound once: sqlite3_reset in copyRows keeps bindings, so the value holds for every round.
    sqlite3_bind_double(select, 1, 1'750'000'000.0);
    for (auto _ : state) {
        sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(copyRows(select));
        sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * storedRowCount);
}

} // namespace

// Each operation is registered next to its plain SQLite partner in the same unit, so their ratio
// can be read straight off the output.
BENCHMARK(saveDictation)->Unit(benchmark::kMicrosecond);
BENCHMARK(rawInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(searchDictations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(rawSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(dictationSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(rawSummarySelect)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
