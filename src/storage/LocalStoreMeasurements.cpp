/*
 * Reads measurement records back from three tables and decodes them from JSON. Two of the readers
 * are strict: one payload that is missing, does not open or does not decode fails the whole call.
 * The engine metric reader is tolerant: it logs a bad row and leaves it out. On both paths the
 * payloads are copied out inside the read, and the vault and the JSON decoder work on the copies
 * after the read has ended.
 */
#include <algorithm>

#include "base/Error.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

namespace {

constexpr auto transcriptKey = CryptoVault::KeyPurpose::transcript;

// The payloads of one strict read, in order; a missing payload fails the read like any other
// unreadable one.
std::vector<Bytes> strictPayloads(StoreCore& store, const char* sql, std::int64_t limit) {
    return store.read([&](ReadTransaction& transaction) {
        std::vector<Bytes> payloads;
        auto rows = transaction.query(sql, limit);
        while (rows.next())
            payloads.push_back(rows.blob("payload_ciphertext"));
        return payloads;
    });
}

// The first payload that fails to open or decode throws out of the loop, so a caller gets records
// for all payloads or none, in the order given.
template <class Record>
std::vector<Record> openStrictly(const CryptoVault& vault, const std::vector<Bytes>& payloads) {
    std::vector<Record> records;
    records.reserve(payloads.size());
    for (const auto& payload : payloads) {
        const Bytes json = vault.open(payload, transcriptKey);
        records.push_back(json::decodeFromString<Record>(asText(json), StoreCore::jsonOptions));
    }
    return records;
}

} // namespace

// Oldest first, so a table with more rows than the limit loses its newest ones. A limit of 0 or
// below still asks for one row.
std::vector<ModelCalibrationResult> StoreCore::calibrationResults(std::int64_t limit) {
    const auto payloads = strictPayloads(
        *this, "SELECT payload_ciphertext FROM calibration_results ORDER BY created_at ASC LIMIT ?",
        std::clamp<std::int64_t>(limit, 1, 20000));
    return openStrictly<ModelCalibrationResult>(vault_, payloads);
}

// Newest first, unlike the calibration results, so the limit cuts off the oldest runs; 9000 is
// lowered to 5000.
std::vector<DevelopmentTestRun> StoreCore::developmentTestRuns(std::int64_t limit) {
    const auto payloads = strictPayloads(
        *this, "SELECT payload_ciphertext FROM development_test_runs ORDER BY created_at DESC LIMIT ?",
        std::clamp<std::int64_t>(limit, 1, 5000));
    return openStrictly<DevelopmentTestRun>(vault_, payloads);
}

std::vector<EngineMetricRun> StoreCore::engineMetricRuns(std::int64_t limit) {
    const std::int64_t bounded = std::clamp<std::int64_t>(limit, 1, 1000);
    // A missing payload is kept as empty bytes: it then fails to decode and is logged like any
    // other unreadable run.
    const auto payloads = read([&](ReadTransaction& transaction) {
        std::vector<Bytes> fetched;
        auto rows = transaction.query("SELECT payload\n"
                                      "FROM engine_metric_runs\n"
                                      "ORDER BY ended_at DESC\n"
                                      "LIMIT ?",
                                      bounded);
        while (rows.next()) {
            // The try sits inside the loop so that one bad column does not end the fetch.
            try {
                fetched.push_back(rows.optionalBlob("payload").value_or(Bytes{}));
            } catch (const DecodingError&) {
                fetched.emplace_back();
            }
        }
        return fetched;
    });
    // Skipped rows are not replaced by further ones, so the result can be shorter than the limit
    // even when the table holds more.
    std::vector<EngineMetricRun> runs;
    runs.reserve(payloads.size());
    for (const auto& payload : payloads) {
        if (auto run = engineMetricRunFromPayload(payload))
            runs.push_back(std::move(*run));
    }
    return runs;
}

std::optional<EngineMetricRun>
StoreCore::engineMetricRunFromPayload(std::span<const std::uint8_t> payload) const {
    // Runs were written both sealed and plain; whatever does not open is tried as it is.
    std::optional<Bytes> opened;
    try {
        opened = vault_.open(payload, transcriptKey);
    } catch (const std::exception&) {
        // Only damage to this row may fall through to the plain attempt; other failures leave the
        // method and end the whole listing.
        storeinternal::rethrowUnlessRowDamage();
        opened.reset();
    }
    try {
        // The text is a view into one of the two buffers, so the opened bytes must live until
        // decoding is done.
        const std::string_view json = opened ? asText(*opened) : asText(payload);
        return json::decodeFromString<EngineMetricRun>(json, jsonOptions);
    } catch (const std::exception& error) {
        logger().error("Skipping one unreadable engine metric row: " + userMessageOf(error));
        return std::nullopt;
    }
}

} // namespace tolvane
