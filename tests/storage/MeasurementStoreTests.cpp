/*
 * Checks how the store reads back calibration results, development test runs and engine metric
 * runs: their order, what an unreadable row does, and how the limit argument is clamped. Rows go
 * in through raw SQL rather than through a store method, so a test can plant payloads that cannot
 * be opened or decoded. Records are built in memory, turned into JSON, sealed or left plain,
 * inserted, and then compared with what the store returns. The limit tests fill whole tables from
 * a table of cases and compare counts only.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "LibraryStoreFixture.h"
#include "storage/CryptoError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::storeEpoch;

namespace {

// Sets the time only on record types that have a createdAt field. For a type without one the
// argument is dropped, and the row's own time column has to carry it.
template <class Record> Record measured(double createdSeconds) {
    Record record;
    record.id = Uuid::random();
    if constexpr (requires { record.createdAt; })
        record.createdAt = dateFromSecondsSince1970(createdSeconds);
    return record;
}

// The label matches the 'week' that addMetricRun writes to its column. The cost has to survive the
// trip through JSON, since whole records are compared.
EngineMetricRun metricRun(double endedSeconds) {
    EngineMetricRun run;
    run.id = Uuid::random();
    run.label = "week";
    run.endedAt = dateFromSecondsSince1970(endedSeconds);
    run.estimatedCostUSD = *Decimal::parse("0.0125");
    return run;
}

template <class Record> std::string jsonOf(const Record& record) {
    return json::encodeToString(record, json::storeOptions);
}

class MeasurementStoreTest : public tolvane::testing::LibraryStoreTest {
protected:
    // Takes the payload as finished bytes, so the caller decides whether it is sealed properly,
    // sealed under another key or plain noise. The caller also passes the same seconds here as in
    // the record.
    void addCalibration(const Uuid& id, double created, const Bytes& payload) {
        execute(
            "INSERT INTO calibration_results (id, run_id, created_at, configuration_id, payload_ciphertext) "
            "VALUES (?, ?, ?, 'configuration', ?)",
            id, Uuid::random(), created, payload);
    }
    void addTestRun(const Uuid& id, double created, const Bytes& payload) {
        execute("INSERT INTO development_test_runs (id, created_at, configuration_id, payload_ciphertext) "
                "VALUES (?, ?, 'configuration', ?)",
                id, created, payload);
    }
    void addMetricRun(const Uuid& id, double ended, const Bytes& payload) {
        execute("INSERT INTO engine_metric_runs (id, ended_at, label, payload) VALUES (?, ?, 'week', ?)", id,
                ended, payload);
    }
};

} // namespace

TEST_F(MeasurementStoreTest, EmptyTablesGiveEmptyLists) {
    EXPECT_TRUE(store->measurements().calibrationResults(5000).empty());
    EXPECT_TRUE(store->measurements().developmentTestRuns(1000).empty());
    EXPECT_TRUE(store->measurements().engineMetricRuns(100).empty());
}

TEST_F(MeasurementStoreTest, CalibrationResultsComeOldestFirstAndTestRunsNewestFirst) {
    std::vector<ModelCalibrationResult> results;
    std::vector<DevelopmentTestRun> runs;
    // Inserted out of order, so insertion order cannot pass for sorting. Indexes 0, 1, 2 hold 200,
    // 100, 300: oldest first is 1, 0, 2 and newest first is 2, 0, 1.
    for (double seconds : {200.0, 100.0, 300.0}) {
        results.push_back(measured<ModelCalibrationResult>(seconds));
        addCalibration(results.back().id, seconds, sealed(jsonOf(results.back())));
        runs.push_back(measured<DevelopmentTestRun>(seconds));
        addTestRun(runs.back().id, seconds, sealed(jsonOf(runs.back())));
    }
    EXPECT_EQ(store->measurements().calibrationResults(5000),
              (std::vector<ModelCalibrationResult>{results[1], results[0], results[2]}));
    EXPECT_EQ(store->measurements().developmentTestRuns(1000),
              (std::vector<DevelopmentTestRun>{runs[2], runs[0], runs[1]}));
}

TEST_F(MeasurementStoreTest, OneUnreadableCalibrationOrTestRunFailsTheWholeRead) {
    const auto oldest = measured<ModelCalibrationResult>(100);
    addCalibration(oldest.id, 100, sealed(jsonOf(oldest)));
    const auto foreign = measured<ModelCalibrationResult>(200);
    addCalibration(foreign.id, 200, sealedUnderAnotherKey(jsonOf(foreign)));
    // A limit of 1 stops at the row from 100, before the foreign one at 200, so the bad row only
    // matters once a read reaches it.
    EXPECT_EQ(store->measurements().calibrationResults(1), std::vector<ModelCalibrationResult>{oldest});
    EXPECT_THROW(store->measurements().calibrationResults(5000), CryptoError);

    const auto run = measured<DevelopmentTestRun>(100);
    addTestRun(run.id, 100, sealed(jsonOf(run)));
    const auto tooShort = Uuid::random();
    addTestRun(tooShort, 50, Bytes(27, 1)); // shorter than any sealed box
    // Seals correctly but holds a number as id, so it gets past decryption and fails in decoding.
    // At 20 it is read after the short row at 50, which is why that row must be deleted before
    // DecodingError can show.
    addTestRun(Uuid::random(), 20, sealed("{\"id\": 7}"));
    EXPECT_EQ(store->measurements().developmentTestRuns(1), std::vector<DevelopmentTestRun>{run});
    EXPECT_THROW(store->measurements().developmentTestRuns(1000), CryptoError);
    execute("DELETE FROM development_test_runs WHERE id = ?", tooShort);
    EXPECT_THROW(store->measurements().developmentTestRuns(1000), DecodingError);
}

TEST_F(MeasurementStoreTest, EngineMetricRunsReadPlainAndSealedPayloadsAndSkipTheRest) {
    const auto plain = metricRun(300);
    const auto sealedRun = metricRun(100);
    addMetricRun(plain.id, 300, toBytes(jsonOf(plain)));
    addMetricRun(sealedRun.id, 100, sealed(jsonOf(sealedRun)));
    // A fixed pattern starting 7, 158, 53, neither JSON nor a sealed payload. Its time of 200 puts
    // it between the two good rows, so the read must carry on past it to reach the one at 100.
    Bytes noise;
    for (int i = 0; i < 64; ++i)
        noise.push_back(static_cast<std::uint8_t>((i * 151 + 7) % 256));
    addMetricRun(Uuid::random(), 200, noise);

    EXPECT_EQ(store->measurements().engineMetricRuns(100), (std::vector<EngineMetricRun>{plain, sealedRun}));
    ASSERT_EQ(storeErrors().size(), 1u);
    EXPECT_TRUE(storeErrors()[0].starts_with("Skipping one unreadable engine metric row: "))
        << storeErrors()[0];
}

namespace {

// One table's worth of the limit test: cap is the largest number of rows a read may return, fill
// inserts a given number of rows, and count reads with a given limit.
struct LimitCase {
    const char* name;
    std::int64_t cap;
    std::function<void(LocalStore&, int)> fill;
    std::function<std::size_t(LocalStore&, std::int64_t)> count;
};

Bytes sealedBy(const LocalStore& store, const std::string& json) {
    return store.vault().seal(json, CryptoVault::KeyPurpose::transcript);
}

// Every row may share one payload: only how many come back matters here.
void fillRows(LocalStore& store, const char* sql, int rows, const Bytes& payload) {
    // One transaction for the whole batch, up to 20001 rows, instead of a commit for each. The SQL
    // must have exactly three placeholders, in the order id, time, payload.
    storeCore(store).write([&](WriteTransaction& tx) {
        for (int i = 0; i < rows; ++i)
            tx.execute(sql, Uuid::random(), static_cast<double>(i), payload);
    });
}

const LimitCase limitCases[] = {
    {"CalibrationResults", 20000,
     [](LocalStore& s, int rows) {
         fillRows(s,
                  "INSERT INTO calibration_results (id, run_id, created_at, "
                  "configuration_id, payload_ciphertext) VALUES (?, 'run', ?, 'c', ?)",
                  rows, sealedBy(s, jsonOf(measured<ModelCalibrationResult>(1))));
     },
     [](LocalStore& s, std::int64_t limit) { return s.measurements().calibrationResults(limit).size(); }},
    {"DevelopmentTestRuns", 5000,
     [](LocalStore& s, int rows) {
         fillRows(s,
                  "INSERT INTO development_test_runs (id, created_at, configuration_id, "
                  "payload_ciphertext) VALUES (?, ?, 'c', ?)",
                  rows, sealedBy(s, jsonOf(measured<DevelopmentTestRun>(1))));
     },
     [](LocalStore& s, std::int64_t limit) { return s.measurements().developmentTestRuns(limit).size(); }},
    {"EngineMetricRuns", 1000,
     [](LocalStore& s, int rows) {
         fillRows(s,
                  "INSERT INTO engine_metric_runs (id, ended_at, label, payload) "
                  "VALUES (?, ?, 'week', ?)",
                  rows, toBytes(jsonOf(metricRun(1))));
     },
     [](LocalStore& s, std::int64_t limit) { return s.measurements().engineMetricRuns(limit).size(); }},
};

class MeasurementLimits : public MeasurementStoreTest, public ::testing::WithParamInterface<LimitCase> {};

} // namespace

TEST_P(MeasurementLimits, AreHeldBetweenOneAndTheTopOfTheirRange) {
    const auto& c = GetParam();
    // One row more than the cap, or a missing cap would go unnoticed: with 1001 metric runs, a
    // limit of 50000 must give 1000.
    c.fill(*store, static_cast<int>(c.cap) + 1);
    EXPECT_EQ(c.count(*store, 0), 1u);
    // SQLite takes a negative LIMIT as no limit, so an unclamped -5 would return the whole table.
    EXPECT_EQ(c.count(*store, -5), 1u);
    EXPECT_EQ(c.count(*store, 50000), static_cast<std::size_t>(c.cap));
}

// The case name becomes part of the test name, so it must be unique and limited to characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Tables, MeasurementLimits, ::testing::ValuesIn(limitCases),
                         [](const auto& info) { return std::string(info.param.name); });
