// The history table: one row per dictation, its texts sealed with the transcript key, its
// trace and timings kept as plain JSON so listings need no key.
#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "base/Text.h"
#include "platform/SecretStore.h"
#include "storage/CryptoError.h"
#include "storage/StorageError.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

namespace {

// Column order here, in insertOrIgnoreSql and in executeInsert's argument list must stay the same,
// because the values are bound by position. REPLACE drops the row that holds the same key and
// writes a whole new one, so no column of the old row survives.
constexpr std::string_view insertOrReplaceSql =
    "INSERT OR REPLACE INTO dictations (\n"
    "    id, created_at, target_bundle_id, raw_ciphertext, final_ciphertext,\n"
    "    provider_trace, timings, estimated_cost, insertion_outcome,\n"
    "    recoverability_state, audio_duration, speech_model_id, cleanup_model_id,\n"
    "    cleanup_level, cleanup_outcome, writing_profile_id, operation\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// With IGNORE, SQLite skips the new row without an error when it breaks a uniqueness or NOT NULL
// constraint, and the stored row stays as it was.
constexpr std::string_view insertOrIgnoreSql =
    "INSERT OR IGNORE INTO dictations (\n"
    "    id, created_at, target_bundle_id, raw_ciphertext, final_ciphertext,\n"
    "    provider_trace, timings, estimated_cost, insertion_outcome,\n"
    "    recoverability_state, audio_duration, speech_model_id, cleanup_model_id,\n"
    "    cleanup_level, cleanup_outcome, writing_profile_id, operation\n"
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view rowByIdSql = "SELECT * FROM dictations WHERE id = ?";
constexpr std::string_view newestRowsSql = "SELECT * FROM dictations ORDER BY created_at DESC LIMIT ?";

// Leaves out both ciphertexts, which is why a listing needs no key, and writing_profile_id, so a
// summary carries no profile. It has to stay in step with what DictationRow::Columns::summary
// reads.
constexpr std::string_view summaryColumns = "id, created_at, target_bundle_id, provider_trace, timings,\n"
                                            "estimated_cost, insertion_outcome, recoverability_state,\n"
                                            "audio_duration, speech_model_id, cleanup_model_id,\n"
                                            "cleanup_level, cleanup_outcome, operation";

// The range is half open: a row stamped exactly at the end belongs to the next window, so
// adjoining windows do not both list it. Placeholders run start, end, limit, the order in which
// dictationSummaries binds them.
constexpr std::string_view summaryTailBetweenLimited =
    "\nFROM dictations\nWHERE created_at >= ? AND created_at < ?\nORDER BY created_at DESC\nLIMIT ?";
constexpr std::string_view summaryTailBetween =
    "\nFROM dictations\nWHERE created_at >= ? AND created_at < ?\nORDER BY created_at DESC";
constexpr std::string_view summaryTailFrom =
    "\nFROM dictations\nWHERE created_at >= ?\nORDER BY created_at DESC";
constexpr std::string_view summaryTailFromLimited =
    "\nFROM dictations\nWHERE created_at >= ?\nORDER BY created_at DESC\nLIMIT ?";

// Every row a search looks at costs two decryptions, so the cap holds even when the caller asks
// for more.
constexpr std::int64_t searchLimit = 1000;
// Applies just when the caller gives a limit; without one, dictationSummaries returns the whole
// range.
constexpr std::int64_t summaryLimit = 10000;

// Takes the sealed texts and the JSON from `encoded` and everything else from `result`, so both
// must describe the same dictation or the row would mix two.
void executeInsert(WriteTransaction& transaction, std::string_view sql, const DictationResult& result,
                   const EncodedDictation& encoded) {
    transaction.execute(sql, result.id, result.createdAt, result.targetBundleIdentifier,
                        encoded.rawCiphertext, encoded.finalCiphertext, encoded.providerTrace,
                        encoded.timings, result.estimatedCostUSD.toString(), result.insertionOutcome,
                        result.recoverabilityState, result.audioDurationSeconds, result.speechModelID,
                        result.cleanupModelID, result.cleanupLevel, result.cleanupOutcome,
                        result.writingProfileID, result.operation);
}

// For columns an entry cannot do without: an unknown name makes the whole row corrupt, where
// lenientCase reads it as absent and keeps the row.
template <class E> E requiredCase(const std::string& text) {
    auto value = enumFromRaw<E>(text);
    if (!value)
        throw StorageError::fileReadCorrupt();
    return *value;
}

template <class E> std::optional<E> lenientCase(const std::optional<std::string>& text) {
    return text ? enumFromRaw<E>(*text) : std::nullopt;
}

// The columns both readers share, in the order the row's checks must run: the identifier
// and the two required outcomes before anything else, so a corrupt row costs no decryption.
DictationResult checkedHead(const DictationRow& row) {
    auto id = Uuid::parse(row.id);
    if (!id)
        throw StorageError::fileReadCorrupt();
    DictationResult result;
    result.id = *id;
    result.insertionOutcome = requiredCase<InsertionOutcome>(row.insertionOutcome);
    result.recoverabilityState = requiredCase<RecoverabilityState>(row.recoverabilityState);
    return result;
}

// Fills what full entries and summaries have in common. Broken JSON or an impossible time throws,
// while an unknown cost, cleanup level or operation falls back to a default so the entry can still
// be shown.
void readTail(const DictationRow& row, DictationResult& result) {
    result.providerTrace =
        json::decodeFromString<std::vector<ProviderTrace>>(asText(row.providerTrace), StoreCore::jsonOptions);
    result.timings = json::decodeFromString<StageTimings>(asText(row.timings), StoreCore::jsonOptions);
    // Checked before the conversion, since the column is a plain double and can hold a value that
    // the date type cannot.
    if (!isRepresentableSecondsSince1970(row.createdAt))
        throw StorageError::fileReadCorrupt();
    result.createdAt = dateFromSecondsSince1970(row.createdAt);
    result.targetBundleIdentifier = row.targetBundleID;
    // The cost is stored as decimal text; text that does not parse counts as 0 instead of costing
    // the user the entry.
    result.estimatedCostUSD = Decimal::parse(row.estimatedCost).value_or(Decimal(0));
    result.audioDurationSeconds = row.audioDuration;
    result.speechModelID = row.speechModelID;
    result.cleanupModelID = row.cleanupModelID;
    result.cleanupLevel = lenientCase<CleanupLevel>(row.cleanupLevel);
    result.cleanupOutcome = lenientCase<CleanupOutcome>(row.cleanupOutcome);
    // Any value other than "voiceEdit" reads as a plain dictation.
    result.operation =
        row.operation == "voiceEdit" ? DictationOperation::voiceEdit : DictationOperation::dictation;
}

// Only a well-formed identifier goes to the log: a damaged one could hold anything.
std::string identifierForLog(const std::string& text) {
    auto id = Uuid::parse(text);
    return id ? id->toString() : std::string("(no valid identifier)");
}

void logSkippedRow(const std::string& identifier) {
    StoreCore::logger().error("A history entry could not be read and was left out: " + identifier);
}

struct FetchedRows {
    std::vector<DictationRow> rows;
    int skippedRowCount = 0;
};

// Which rows a list wants: created_at in [from, until) when set, newest first, at most `limit`.
struct RowWindow {
    std::optional<double> from;
    std::optional<double> until;
    std::optional<std::int64_t> limit;

    // Repeats the SQL tails' bounds for rows read without them: with from 100 and until 200, a row
    // at 100 is held and one at 200 is not. `limit` is left to walkPastDamage, because it has a
    // meaning only once the rows are sorted.
    bool holds(double createdAt) const {
        return (!from || createdAt >= *from) && (!until || createdAt < *until);
    }
};

// Steps once; false at the end. Damage SQLite reports comes back as true in `damaged` (the
// database then stops taking writes); any other failure of SQLite fails the read.
bool stepPastDamage(Database& database, SqlStatement& statement, bool& damaged) {
    // `damaged` is set but not cleared here, so callers pass it in as false; after a false return
    // it tells the end of the rows from a broken page.
    try {
        return statement.next();
    } catch (const SQLite::Exception& error) {
        auto failure = database.noteFailure(error);
        if (failure.kind() != DatabaseError::Kind::damaged)
            throw failure;
        damaged = true;
        return false;
    }
}

// Copies the current row into `fetched`, or counts and logs it when it cannot be read.
void keepRow(const SqlStatement& statement, DictationRow::Columns columns, const RowWindow* window,
             FetchedRows& fetched) {
    // `window` is null when the SQL has already applied the range. A row that fails to decode is
    // counted whatever the window, because the failure comes before its time can be compared.
    // Exceptions other than DecodingError end the read.
    try {
        auto row = DictationRow::fetch(statement, columns);
        if (!window || window->holds(row.createdAt))
            fetched.rows.push_back(std::move(row));
    } catch (const DecodingError&) {
        // The identifier may itself be the unreadable column, so fetching it has its own handler
        // and the placeholder stands when that fails too.
        std::string identifier = "(no valid identifier)";
        try {
            identifier = identifierForLog(statement.text("id"));
        } catch (const DecodingError&) {
        }
        logSkippedRow(identifier);
        ++fetched.skippedRowCount;
    }
}

// Whether SQLite can find its way to the first row after `rowid` without meeting damage.
bool seekable(Database& database, ReadTransaction& transaction, std::int64_t rowid) {
    // Finding no row also counts as seekable: the answer is about reaching the place, not about
    // what is there.
    auto statement = transaction.query("SELECT rowid FROM dictations WHERE rowid > ? ORDER BY rowid LIMIT 1",
                                       rowid);
    bool damaged = false;
    stepPastDamage(database, statement, damaged);
    return !damaged;
}

// The first rowid past `rowid` from which a walk can go on: probing ever further ahead,
// then narrowing back, so only the rowids the damaged pages hold are passed over.
std::optional<std::int64_t> resumePoint(Database& database, ReadTransaction& transaction,
                                        std::int64_t rowid) {
    // Example from rowid 10 when seeks succeed from 20 on: probes 11, 13 and 17 fail and 25
    // succeeds; narrowing between 17 and 25 tries 21 (good), 19 (bad) and 20 (good), and returns
    // 20. The result is greater than `rowid`, so each restart of the walk moves forward and the
    // walk must end.
    constexpr auto last = std::numeric_limits<std::int64_t>::max();
    std::int64_t failing = rowid;
    std::int64_t step = 1;
    std::int64_t probe = 0;
    while (true) {
        // Written as a comparison with `last - step` because adding first could overflow; past
        // that point the probe is held at the largest rowid.
        probe = failing > last - step ? last : failing + step;
        if (seekable(database, transaction, probe))
            break;
        // Even the far end of the table cannot be reached, so the walk stops with the rows it has.
        if (probe == last)
            return std::nullopt;
        failing = probe;
        step = step > last / 2 ? last : step * 2;
    }
    // `failing` stays on the damaged side and `probe` on the readable one, until they are
    // neighbours. Their gap is at most the last step, so the subtraction cannot overflow even when
    // the walk began at the smallest rowid.
    while (probe - failing > 1) {
        const std::int64_t middle = failing + (probe - failing) / 2;
        (seekable(database, transaction, middle) ? probe : failing) = middle;
    }
    return probe;
}

// The list's rows read in table order instead of through its index, stepping over every
// damaged stretch of the table, so rows after the damage are still reached. Each stretch
// counts as one row left out: how many rows it held cannot be known.
FetchedRows walkPastDamage(Database& database, ReadTransaction& transaction, std::string_view columnsSql,
                           DictationRow::Columns columns, const RowWindow& window) {
    // The alias lets the rowid be read by name whichever columns follow, "*" included.
    const std::string sql = "SELECT rowid AS walk_rowid, " + std::string(columnsSql) +
                            " FROM dictations WHERE rowid > ? ORDER BY rowid";
    FetchedRows fetched;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (true) {
        auto statement = transaction.query(sql, after);
        bool damaged = false;
        while (stepPastDamage(database, statement, damaged)) {
            // Noted before the row is decoded and for unreadable rows as well, so that a restart
            // continues behind the last row reached and repeats none.
            after = statement.integer("walk_rowid");
            keepRow(statement, columns, &window, fetched);
        }
        if (!damaged)
            break;
        logSkippedRow("(rows on a damaged page)");
        ++fetched.skippedRowCount;
        auto resume = resumePoint(database, transaction, after);
        if (!resume)
            break;
        after = *resume;
    }
    // Rowid order says nothing about time, so the newest-first order of the SQL has to be restored
    // here; rows with equal times keep their table order.
    std::stable_sort(fetched.rows.begin(), fetched.rows.end(),
                     [](const DictationRow& a, const DictationRow& b) { return a.createdAt > b.createdAt; });
    // Cut after sorting: with limit 2 and times 5, 9, 7 in table order, 9 and 7 remain, whereas
    // stopping the walk after two rows would have kept 5 and lost 7. Both callers hold the limit
    // to at least 1, so the cast cannot wrap.
    if (window.limit && fetched.rows.size() > static_cast<std::size_t>(*window.limit))
        fetched.rows.resize(static_cast<std::size_t>(*window.limit));
    return fetched;
}

// Steps and copies the rows `statement` selects. Should SQLite find a page damaged, the list
// is read again in table order past the damage (walkPastDamage), and the database stops
// taking writes. Any other failure of SQLite fails the read.
FetchedRows fetchRows(Database& database, ReadTransaction& transaction, SqlStatement& statement,
                      std::string_view columnsSql, DictationRow::Columns columns, const RowWindow& window) {
    // Should damage turn up, these rows and their skip count are dropped, because the walk starts
    // again from the beginning of the table and would list them twice.
    FetchedRows fetched;
    bool damaged = false;
    while (stepPastDamage(database, statement, damaged))
        keepRow(statement, columns, nullptr, fetched);
    if (!damaged)
        return fetched;
    return walkPastDamage(database, transaction, columnsSql, columns, window);
}

// Runs after the read has ended, so opening texts does not keep the transaction open. Rows keep
// their order, and those that fail here are added to the ones already skipped while fetching.
template <class Reader> DictationListing decodeRows(const FetchedRows& fetched, Reader reader) {
    DictationListing listing;
    listing.skippedRowCount = fetched.skippedRowCount;
    listing.dictations.reserve(fetched.rows.size());
    for (const auto& row : fetched.rows) {
        try {
            listing.dictations.push_back(reader(row));
        } catch (...) {
            // Rethrows the exception in flight unless it concerns this row alone, so it has to be
            // called inside the handler. A failure that would hit every row therefore fails the
            // listing instead of emptying it.
            storeinternal::rethrowUnlessRowDamage();
            logSkippedRow(identifierForLog(row.id));
            ++listing.skippedRowCount;
        }
    }
    return listing;
}

// The caseless, canonically composed form in which search compares texts. The user's
// locale matters only for the Turkic dotted and dotless i; every other language folds alike.
icu::UnicodeString searchForm(std::string_view utf8, std::uint32_t foldOptions) {
    // Decomposing first lets a precomposed letter and its base-plus-accent spelling fold alike:
    // "É" as one character or as "E" with a combining acute both end as the single "é". The ICU
    // calls do nothing once `status` holds a failure, so one check covers several of them. ICU
    // owns both normalizer instances.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw Error("Unicode normalisation data is unavailable.");
    auto folded = nfd->normalize(text::toUnicode(utf8), status);
    folded.foldCase(foldOptions);
    auto composed = nfc->normalize(folded, status);
    if (U_FAILURE(status))
        throw Error("Unicode normalisation failed.");
    return composed;
}

// With the special option "I" folds to the dotless "ı"; by default it folds to "i". A search asks
// once and uses the answer for the query and the texts, which would not match if folded
// differently.
std::uint32_t foldOptionsForUserLocale() {
    const std::string_view language = icu::Locale::getDefault().getLanguage();
    return language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
}

} // namespace

EncodedDictation StoreCore::encodeDictation(const DictationResult& result) const {
    EncodedDictation encoded;
    encoded.rawCiphertext = vault_.seal(result.rawText, CryptoVault::KeyPurpose::transcript);
    encoded.finalCiphertext = vault_.seal(result.finalText, CryptoVault::KeyPurpose::transcript);
    encoded.providerTrace = toBytes(json::encodeToString(result.providerTrace, jsonOptions));
    encoded.timings = toBytes(json::encodeToString(result.timings, jsonOptions));
    return encoded;
}

void StoreCore::saveDictation(const DictationResult& result) {
    // Sealing comes before the write opens, so a wait for the keyring does not block other
    // writers.
    const auto encoded = encodeDictation(result);
    write([&](WriteTransaction& transaction) { insertDictation(transaction, result, encoded); });
}

// Joins the caller's open write, so the row can be stored together with other changes or not at
// all. An entry with the same id is overwritten.
void StoreCore::insertDictation(WriteTransaction& transaction, const DictationResult& result,
                                const EncodedDictation& encoded) {
    executeInsert(transaction, insertOrReplaceSql, result, encoded);
}

// For callers whose copy may be older than the stored one: an entry already there wins, with
// whatever edits it has had.
void StoreCore::insertDictationIfAbsent(WriteTransaction& transaction, const DictationResult& result,
                                        const EncodedDictation& encoded) {
    executeInsert(transaction, insertOrIgnoreSql, result, encoded);
}

// Replaces the entry just when its final text is still what the caller last saw; false means it is
// gone or was changed since. A stored row that cannot be read throws instead of returning false.
bool StoreCore::replaceDictationIfFinalTextUnchanged(const DictationResult& result,
                                                     std::string_view expectedFinalText,
                                                     const EncodedDictation& encoded) {
    // The stored text is opened inside the write below, so the key must be at hand first or a
    // keyring prompt would hold the writer.
    loadKeyBeforeWrite();
    return write([&](WriteTransaction& transaction) {
        std::optional<DictationRow> row;
        {
            // The inner scope finishes this query before the replacement runs on the same table.
            auto statement = transaction.query(rowByIdSql, result.id);
            if (statement.next())
                row = DictationRow::fetch(statement, DictationRow::Columns::all);
        }
        if (!row)
            return false;
        // Read and replace share the write, so nothing can change the row in between.
        const auto stored = dictationFromRow(*row);
        // Canonical comparison, so a text that differs just in composed or decomposed accents does
        // not count as an edit.
        if (!text::canonicallyEqual(stored.finalText, expectedFinalText))
            return false;
        insertDictation(transaction, result, encoded);
        return true;
    });
}

// Gives nothing for an unknown id but throws for a damaged row, unlike the lists, which skip it.
// The texts are opened after the read has ended.
std::optional<DictationResult> StoreCore::dictation(const Uuid& id) {
    auto row = read([&](ReadTransaction& transaction) -> std::optional<DictationRow> {
        auto statement = transaction.query(rowByIdSql, id);
        if (!statement.next())
            return std::nullopt;
        return DictationRow::fetch(statement, DictationRow::Columns::all);
    });
    if (!row)
        return std::nullopt;
    return dictationFromRow(*row);
}

DictationListing StoreCore::searchDictations(std::int64_t limit, std::string_view query) {
    // The limit counts rows examined, not matches: with 50, a query is looked for in the newest 50
    // entries and may return none although an older one matches. A limit of 0 becomes 1, and 5000
    // becomes 1000.
    const std::int64_t effectiveLimit = std::clamp<std::int64_t>(limit, 1, searchLimit);
    // Rows are copied out and the read ends before any text is opened.
    const auto fetched = read([&](ReadTransaction& transaction) {
        auto statement = transaction.query(newestRowsSql, effectiveLimit);
        return fetchRows(database(), transaction, statement, "*", DictationRow::Columns::all,
                         RowWindow{std::nullopt, std::nullopt, effectiveLimit});
    });
    auto listing = decodeRows(fetched, [this](const DictationRow& row) { return dictationFromRow(row); });
    if (query.empty())
        return listing;

    const auto foldOptions = foldOptionsForUserLocale();
    const auto needle = searchForm(query, foldOptions);
    // An entry stays when either its final or its raw text contains the query. The skipped count
    // is left alone, since nobody can tell whether an unreadable entry would have matched.
    std::erase_if(listing.dictations, [&](const DictationResult& result) {
        return searchForm(result.finalText, foldOptions).indexOf(needle) < 0 &&
               searchForm(result.rawText, foldOptions).indexOf(needle) < 0;
    });
    return listing;
}

// Counts rows without decoding them, so the number can exceed what the lists return when some are
// unreadable.
std::int64_t StoreCore::dictationCount() {
    return read([](ReadTransaction& transaction) -> std::int64_t {
        auto rows = transaction.query("SELECT COUNT(*) FROM dictations");
        return rows.next() ? rows.optionalInteger("COUNT(*)").value_or(0) : 0;
    });
}

DictationListing StoreCore::dictationSummaries(Date start, std::optional<Date> end,
                                               std::optional<std::int64_t> limit) {
    std::optional<std::int64_t> effectiveLimit;
    if (limit)
        effectiveLimit = std::clamp<std::int64_t>(*limit, 1, summaryLimit);

    const std::string_view tail = end ? (effectiveLimit ? summaryTailBetweenLimited : summaryTailBetween)
                                      : (effectiveLimit ? summaryTailFromLimited : summaryTailFrom);
    const std::string sql = "SELECT " + std::string(summaryColumns) + std::string(tail);

    const auto fetched = read([&](ReadTransaction& transaction) {
        // Each tail has its own number of placeholders, so the branches here must follow the same
        // two conditions that chose `tail`.
        auto statement = [&] {
            if (end && effectiveLimit)
                return transaction.query(sql, start, *end, *effectiveLimit);
            if (end)
                return transaction.query(sql, start, *end);
            if (effectiveLimit)
                return transaction.query(sql, start, *effectiveLimit);
            return transaction.query(sql, start);
        }();
        // The same bounds once more as plain seconds, because the walk past damage does not use
        // the SQL tail.
        const RowWindow window{secondsSince1970(start),
                               end ? std::optional<double>(secondsSince1970(*end)) : std::nullopt,
                               effectiveLimit};
        return fetchRows(database(), transaction, statement, summaryColumns, DictationRow::Columns::summary,
                         window);
    });
    return decodeRows(fetched, [](const DictationRow& row) { return dictationSummaryFromRow(row); });
}

DictationResult StoreCore::dictationFromRow(const DictationRow& row) const {
    auto result = checkedHead(row);
    // encodeDictation seals empty texts too, so a missing ciphertext means a corrupt row and not
    // an empty dictation.
    if (!row.rawCiphertext || !row.finalCiphertext)
        throw StorageError::fileReadCorrupt();
    result.rawText = vault_.openText(*row.rawCiphertext, CryptoVault::KeyPurpose::transcript);
    result.finalText = vault_.openText(*row.finalCiphertext, CryptoVault::KeyPurpose::transcript);
    readTail(row, result);
    // A malformed profile identifier reads as no profile; the entry itself is still good.
    if (row.writingProfileID)
        result.writingProfileID = Uuid::parse(*row.writingProfileID);
    return result;
}

// Needs no vault: rawText and finalText keep their defaults, and the profile is not set because
// the summary columns do not include it.
DictationResult StoreCore::dictationSummaryFromRow(const DictationRow& row) {
    auto result = checkedHead(row);
    readTail(row, result);
    return result;
}

} // namespace tolvane
