// Arbitrary bytes as stored history and recovery rows: JSON documents, sealed blobs (damaged,
// or well sealed around arbitrary plaintext) and every column's value of any storage kind.
// The row readers may refuse a row only with the program's own errors, and the history lists
// must account for every row, shown or skipped. Anything else escaping is a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

using namespace tolvane;

namespace {

// The store is opened on first use and then kept for the whole process, so rows one input inserts
// are still there when the next input runs.
LocalStore& store() {
    static const auto instance = [] {
        LocalStore::Options options;
        options.inMemory = true;
        return LocalStore::open(options);
    }();
    return *instance;
}

// One fixed id is both the typical id given to inserted rows and the id looked up afterwards, so a
// lookup has a real chance of hitting the row.
const Uuid knownID = Uuid::fromString("6F1C3B52-8E0A-4C77-9B1D-2A4E5F607182");

// Mostly a well-formed value, so mutations reach the later steps of a reader, sometimes
// anything at all.
std::string textOr(FuzzedDataProvider& in, const std::string& typical) {
    return in.ConsumeBool() ? typical : in.ConsumeRandomLengthString(64);
}

Bytes bytesOf(const std::string& text) {
    return toBytes(text);
}

// A sealed text: arbitrary bytes as the blob, or arbitrary plaintext sealed with the real key.
Bytes sealedOr(FuzzedDataProvider& in) {
    // The content is drawn before the choice, so either branch gets the same kind of bytes.
    // Sealing takes a damaged or random blob out of the way and lets the arbitrary plaintext
    // itself be tried.
    auto content = in.ConsumeRandomLengthString(128);
    if (in.ConsumeBool())
        return store().vault().seal(content, CryptoVault::KeyPurpose::transcript);
    return bytesOf(content);
}

std::string enumText(FuzzedDataProvider& in, std::initializer_list<const char*> names) {
    // The upper bound is inclusive, so one index past the last name stands for arbitrary text.
    // With three names, 0 to 2 pick a name and 3 gives up to 24 random bytes.
    const auto index = in.ConsumeIntegralInRange<std::size_t>(0, names.size());
    if (index == names.size())
        return in.ConsumeRandomLengthString(24);
    return *(names.begin() + static_cast<std::ptrdiff_t>(index));
}

DictationRow arbitraryRow(FuzzedDataProvider& in) {
    DictationRow row;
    row.id = textOr(in, knownID.toString());
    // The alternative to the ordinary time is any finite double, so values far beyond a usable
    // date reach the reader.
    row.createdAt = in.ConsumeBool() ? 1.75e9 : in.ConsumeFloatingPoint<double>();
    if (in.ConsumeBool())
        row.targetBundleID = in.ConsumeRandomLengthString(32);
    // Both ciphertexts are set on every row made here. readThroughDatabase dereferences them
    // without a check and depends on that.
    row.rawCiphertext = sealedOr(in);
    row.finalCiphertext = sealedOr(in);
    row.providerTrace = bytesOf(in.ConsumeRandomLengthString(512));
    row.timings = bytesOf(in.ConsumeRandomLengthString(512));
    row.estimatedCost = in.ConsumeRandomLengthString(40);
    row.insertionOutcome = enumText(in, {"pasteboardPaste", "failed", "notAttempted"});
    row.recoverabilityState = enumText(in, {"notNeeded", "textSaved", "audioEncryptedForRetry", "expired"});
    row.audioDuration = in.ConsumeFloatingPoint<double>();
    row.speechModelID = in.ConsumeRandomLengthString(16);
    row.cleanupModelID = in.ConsumeRandomLengthString(16);
    if (in.ConsumeBool())
        row.cleanupLevel = enumText(in, {"none", "light", "medium", "high", "ultra"});
    if (in.ConsumeBool())
        row.cleanupOutcome = enumText(in, {"applied", "rejected"});
    if (in.ConsumeBool())
        row.writingProfileID = textOr(in, knownID.toString());
    row.operation = enumText(in, {"dictation", "voiceEdit"});
    return row;
}

void readDirectly(FuzzedDataProvider& in) {
    const auto row = arbitraryRow(in);
    try {
        // The result is dropped because only the way out matters: an Error is a permitted refusal,
        // while any other exception leaves the harness and ends the run.
        storeCore(store()).dictationFromRow(row);
    } catch (const Error&) {
    }
    // The same row is tried again without its ciphertexts and profile id. The summary reader is
    // called on the class, with no store or vault at hand, and has to cope with those fields being
    // absent.
    auto summary = row;
    summary.rawCiphertext.reset();
    summary.finalCiphertext.reset();
    summary.writingProfileID.reset();
    try {
        StoreCore::dictationSummaryFromRow(summary);
    } catch (const Error&) {
    }
}

// Binds a column as NULL, an integer, a real, text or a blob, or as the row's own value.
void bindAny(SQLite::Statement& statement, int index, FuzzedDataProvider& in, const std::string& typical,
             bool typicalIsBlob) {
    // 5 and 6 both fall through to the typical value, giving it two chances in seven. Once the
    // input is used up the draw is 0, so the remaining columns are bound as NULL.
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        statement.bind(index);
        break;
    case 1:
        statement.bind(index, in.ConsumeIntegral<std::int64_t>());
        break;
    case 2:
        statement.bind(index, in.ConsumeFloatingPoint<double>());
        break;
    case 3:
        statement.bind(index, in.ConsumeRandomLengthString(64));
        break;
    case 4: {
        const auto bytes = in.ConsumeRandomLengthString(64);
        // SQLiteCpp copies the bytes on bind, which matters because this string is gone before the
        // statement runs. An empty string becomes a blob of length zero, not NULL.
        statement.bind(index, bytes.data(), static_cast<int>(bytes.size()));
        break;
    }
    default:
        if (typicalIsBlob) {
            statement.bind(index, typical.data(), static_cast<int>(typical.size()));
        } else {
            statement.bind(index, typical);
        }
    }
}

std::string asString(const Bytes& bytes) {
    return std::string(asText(bytes));
}

void readThroughDatabase(FuzzedDataProvider& in) {
    auto& s = store();
    // Rows left by earlier inputs would be counted by the checks below and break their limit of
    // one.
    storeCore(s).write([](WriteTransaction& tx) { tx.execute("DELETE FROM dictations"); });
    const auto row = arbitraryRow(in);
    // Entries must stay in the order of the INSERT's column list, since they are bound by
    // position. The flag marks values to bind as blobs. The row's own createdAt and audioDuration
    // are not used; fixed numbers written as text take their place.
    const std::vector<std::pair<std::string, bool>> typical = {
        {row.id, false},
        {"1750000000.5", false},
        {row.targetBundleID.value_or("org.example"), false},
        {asString(*row.rawCiphertext), true},
        {asString(*row.finalCiphertext), true},
        {asString(row.providerTrace), true},
        {asString(row.timings), true},
        {row.estimatedCost, false},
        {row.insertionOutcome, false},
        {row.recoverabilityState, false},
        {"2.5", false},
        {row.speechModelID, false},
        {row.cleanupModelID, false},
        {row.cleanupLevel.value_or("medium"), false},
        {row.cleanupOutcome.value_or("applied"), false},
        {row.writingProfileID.value_or(knownID.toString()), false},
        {row.operation, false},
    };
    const bool inserted = storeCore(s).write([&](WriteTransaction& tx) {
        auto statement =
            tx.query("INSERT INTO dictations (id, created_at, target_bundle_id, raw_ciphertext, "
                     "final_ciphertext, provider_trace, timings, estimated_cost, insertion_outcome, "
                     "recoverability_state, audio_duration, speech_model_id, cleanup_model_id, "
                     "cleanup_level, cleanup_outcome, writing_profile_id, operation) VALUES (?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // SQLite numbers parameters from 1, so entry 0 goes to parameter 1 and entry 16 to
        // parameter 17.
        for (std::size_t i = 0; i < typical.size(); ++i)
            bindAny(statement.underlying(), static_cast<int>(i + 1), in, typical[i].first, typical[i].second);
        try {
            statement.run();
            return true;
        } catch (const SQLite::Exception&) {
            return false; // a NOT NULL column given NULL
        }
    });
    // A refused insert leaves the table empty, and the check for exactly one row would then abort
    // for no reason.
    if (!inserted)
        return;

    // One stored row: every list shows it or counts it as skipped, and never throws for it.
    const auto search =
        s.history().searchDictations(1000, in.ConsumeBool() ? "" : in.ConsumeRandomLengthString(16));
    // A search text may not match the row, so a total of 0 is allowed here; 2 would mean the row
    // was both shown and counted as skipped.
    if (search.skippedRowCount + static_cast<int>(search.dictations.size()) > 1)
        std::abort();
    const auto all = s.history().searchDictations(1000, "");
    // This total must be exactly 1: 0 would mean the row vanished without being reported.
    if (all.skippedRowCount + static_cast<int>(all.dictations.size()) != 1)
        std::abort();
    // The start lies about 285 years before 1970, yet a random created_at can be earlier still, so
    // the row may rightly be left out and only a total above 1 is wrong.
    const auto summaries =
        s.history().dictationSummaries(dateFromSecondsSince1970(-9.0e9), std::nullopt, std::nullopt);
    if (summaries.skippedRowCount + static_cast<int>(summaries.dictations.size()) > 1)
        std::abort();
    // The stored row may carry another id or be unreadable, and in either case nothing but an
    // Error may come out.
    try {
        s.history().dictation(knownID);
    } catch (const Error&) {
    }
}

void readRecoveryRows(FuzzedDataProvider& in) {
    auto& s = store();
    storeCore(s).write([](WriteTransaction& tx) { tx.execute("DELETE FROM recovery_audio"); });
    const std::string sealed =
        asString(s.vault().seal(in.ConsumeRandomLengthString(64), CryptoVault::KeyPurpose::recoveryAudio));
    // Same positional rule as for dictations. The typical expiry is 86,400 seconds, one day, after
    // creation. The session id is new on each run, as nothing here looks it up.
    const std::vector<std::pair<std::string, bool>> typical = {
        {knownID.toString(), false},
        {Uuid::random().toString(), false},
        {"1750000000", false},
        {"1750086400", false},
        {"cloud.model", false},
        {"1.5", false},
        {sealed, true},
    };
    const bool inserted = storeCore(s).write([&](WriteTransaction& tx) {
        auto statement =
            tx.query("INSERT INTO recovery_audio (id, session_id, created_at, expires_at, model_id, "
                     "duration, ciphertext) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < typical.size(); ++i)
            bindAny(statement.underlying(), static_cast<int>(i + 1), in, typical[i].first, typical[i].second);
        try {
            statement.run();
            return true;
        } catch (const SQLite::Exception&) {
            return false;
        }
    });
    if (!inserted)
        return;
    // Listing stands outside the try, so even an Error from it counts as a crash; only opening a
    // single item may be refused.
    for (const auto& item : s.history().recoveryAudioItems()) {
        try {
            s.history().openRecoveryAudio(item.id);
        } catch (const Error&) {
        }
    }
    // Asking by the known id as well covers a row the list did not return, and an id that is not
    // stored at all.
    try {
        s.history().openRecoveryAudio(knownID);
    } catch (const Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Each input takes one path, so its remaining bytes all serve that reader. The provider draws
    // this number from the end of the data and strings from the front; an empty input gives 0 and
    // reads directly.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        readDirectly(in);
        break;
    case 1:
        readThroughDatabase(in);
        break;
    default:
        readRecoveryRows(in);
        break;
    }
    return 0;
}
