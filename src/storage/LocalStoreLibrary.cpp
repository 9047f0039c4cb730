/*
 * Reads and writes the user's library (dictionary entries and snippets) and the correction rules,
 * which are stored partly encrypted. Dictionary entries and snippets share templates that pick
 * their SQL by rule type, and their deletes only mark a row. Correction rules take a longer path:
 * a save seals the texts and context before its transaction, while a read copies raw rows first,
 * then decrypts them one by one and drops those it cannot read. Saving an observed rule also trims
 * the table within the same transaction. Counters are updated and totalled in SQL, without
 * decrypting anything.
 */
#include <algorithm>

#include "base/Error.h"
#include "storage/PersonalizationRuleRow.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

namespace {

// Sealing and opening of correction rules both pass this purpose, so the two sides have to change
// together.
constexpr auto transcriptKey = CryptoVault::KeyPurpose::transcript;
// Both spellings are compared in SQL with learning_origin, while savePersonalizationRule fills
// that column from the enum value. The enum's stored form therefore has to match these strings, or
// ordering, trimming and counting miss the rows.
constexpr std::string_view manualOrigin = "manual";
constexpr std::string_view observedOrigin = "observed";

// Dictionary entries and snippets are twins: the same columns but the third, the same
// statements but the table.
template <class Rule> struct LibraryTable;

// The save statement lists its columns in the order saveLibraryRule binds them; a reordering here
// needs the same change there. Because it writes NULL to deleted_at, saving a rule under the id of
// a soft-deleted row brings that entry back.
template <> struct LibraryTable<DictionaryRule> {
    static constexpr const char* textColumn = "replacement";
    // A member pointer lets the shared templates reach the one field whose name differs between
    // the two rule types.
    static constexpr std::string DictionaryRule::*textField = &DictionaryRule::replacement;
    static constexpr const char* list =
        "SELECT * FROM dictionary_entries WHERE deleted_at IS NULL ORDER BY trigger COLLATE NOCASE";
    static constexpr const char* save =
        "INSERT OR REPLACE INTO dictionary_entries\n"
        "(id, trigger, replacement, scope, revision, updated_at, deleted_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, NULL)";
    // The deleted_at IS NULL condition makes a repeated delete do nothing: a row at revision 3
    // goes to 4 on the first call and stays at 4, with its first deletion time, on the second.
    static constexpr const char* softDelete = "UPDATE dictionary_entries\n"
                                              "SET deleted_at = ?, updated_at = ?, revision = revision + 1\n"
                                              "WHERE id = ? AND deleted_at IS NULL";
};

template <> struct LibraryTable<SnippetRule> {
    static constexpr const char* textColumn = "content";
    static constexpr std::string SnippetRule::*textField = &SnippetRule::content;
    static constexpr const char* list =
        "SELECT * FROM snippets WHERE deleted_at IS NULL ORDER BY trigger COLLATE NOCASE";
    static constexpr const char* save = "INSERT OR REPLACE INTO snippets\n"
                                        "(id, trigger, content, scope, revision, updated_at, deleted_at)\n"
                                        "VALUES (?, ?, ?, ?, ?, ?, NULL)";
    static constexpr const char* softDelete = "UPDATE snippets\n"
                                              "SET deleted_at = ?, updated_at = ?, revision = revision + 1\n"
                                              "WHERE id = ? AND deleted_at IS NULL";
};

// None for a row with a bad id or scope, or a column that holds no value of its kind; such a
// row is simply not part of the library.
template <class Rule> std::optional<Rule> libraryRuleFromRow(const SqlStatement& row) {
    using Table = LibraryTable<Rule>;
    // One damaged row must not make the whole listing fail, so a decoding error is turned into an
    // empty result. Other exceptions still reach the caller.
    try {
        const auto id = Uuid::parse(row.text("id"));
        const auto scope = enumFromRaw<LibraryScope>(row.text("scope"));
        if (!id || !scope)
            return std::nullopt;
        Rule rule;
        rule.id = *id;
        rule.trigger = row.text("trigger");
        rule.*Table::textField = row.text(Table::textColumn);
        rule.scope = *scope;
        rule.revision = row.integer("revision");
        rule.updatedAt = row.date("updated_at");
        return rule;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Soft-deleted rows are filtered out by the query, and rows that do not decode are left out
// without a log entry, so the result can be shorter than the table suggests.
template <class Rule> std::vector<Rule> listLibraryRules(StoreCore& store) {
    return store.read([](ReadTransaction& transaction) {
        std::vector<Rule> rules;
        auto rows = transaction.query(LibraryTable<Rule>::list);
        while (rows.next()) {
            if (auto rule = libraryRuleFromRow<Rule>(rows))
                rules.push_back(std::move(*rule));
        }
        return rules;
    });
}

// The revision and update time are stored just as the caller supplies them; unlike the soft
// delete, a save does not raise the revision itself.
template <class Rule> void saveLibraryRule(WriteTransaction& transaction, const Rule& rule) {
    using Table = LibraryTable<Rule>;
    transaction.execute(Table::save, rule.id, rule.trigger, rule.*Table::textField, rule.scope, rule.revision,
                        rule.updatedAt);
}

template <class Rule> void softDeleteLibraryRule(WriteTransaction& transaction, const Uuid& id, Date time) {
    // The time is bound twice, for deleted_at and for updated_at, before the id, following the
    // placeholders.
    transaction.execute(LibraryTable<Rule>::softDelete, time, time, id);
}

} // namespace

std::vector<DictionaryRule> StoreCore::dictionaryRules() {
    return listLibraryRules<DictionaryRule>(*this);
}

// Opens its own write transaction. The overload below joins one the caller already holds, so that
// the save can commit together with other changes; the other save and delete pairs work the same
// way.
void StoreCore::saveDictionaryRule(const DictionaryRule& rule) {
    write([&](WriteTransaction& transaction) { saveLibraryRule(transaction, rule); });
}

void StoreCore::saveDictionaryRule(WriteTransaction& transaction, const DictionaryRule& rule) {
    saveLibraryRule(transaction, rule);
}

void StoreCore::softDeleteDictionaryRule(const Uuid& id, Date time) {
    write(
        [&](WriteTransaction& transaction) { softDeleteLibraryRule<DictionaryRule>(transaction, id, time); });
}

void StoreCore::softDeleteDictionaryRule(WriteTransaction& transaction, const Uuid& id, Date time) {
    softDeleteLibraryRule<DictionaryRule>(transaction, id, time);
}

std::vector<SnippetRule> StoreCore::snippets() {
    return listLibraryRules<SnippetRule>(*this);
}

void StoreCore::saveSnippet(const SnippetRule& snippet) {
    write([&](WriteTransaction& transaction) { saveLibraryRule(transaction, snippet); });
}

void StoreCore::saveSnippet(WriteTransaction& transaction, const SnippetRule& snippet) {
    saveLibraryRule(transaction, snippet);
}

void StoreCore::softDeleteSnippet(const Uuid& id, Date time) {
    write([&](WriteTransaction& transaction) { softDeleteLibraryRule<SnippetRule>(transaction, id, time); });
}

void StoreCore::softDeleteSnippet(WriteTransaction& transaction, const Uuid& id, Date time) {
    softDeleteLibraryRule<SnippetRule>(transaction, id, time);
}

// Turns a copied row into a rule, or returns none if the row cannot be used. It needs no open
// transaction, since it works only on the copy and the vault.
std::optional<LearnedCorrectionRule>
StoreCore::personalizationRuleFromRow(const PersonalizationRuleRow& row) const {
    // A missing or malformed id, or an unknown category, drops the row quietly; only failures past
    // these two checks are logged.
    const auto id = row.id ? Uuid::parse(*row.id) : std::nullopt;
    if (!id)
        return std::nullopt;
    const auto category = row.category ? enumFromRaw<LearnedCorrectionCategory>(*row.category) : std::nullopt;
    if (!category)
        return std::nullopt;

    auto skip = [](const std::string& reason) -> std::optional<LearnedCorrectionRule> {
        logger().error("Skipping one unreadable personalization rule: " + reason);
        return std::nullopt;
    };
    // An error caught while the row was being copied is carried in the row and reported here,
    // before any decryption is tried.
    if (row.readError)
        return skip(*row.readError);

    LearnedCorrectionRule rule;
    rule.id = *id;
    rule.category = *category;
    try {
        rule.source = vault_.openText(row.sourceCiphertext, transcriptKey);
        rule.replacement = vault_.openText(row.replacementCiphertext, transcriptKey);
        rule.targetBundleIdentifier = row.targetBundleIdentifier;
        rule.isEnabled = row.isEnabled;
        rule.confidence = row.confidence;
        rule.confirmationCount = row.confirmationCount;
        rule.applicationCount = row.applicationCount;
        rule.createdAt = row.createdAt;
        rule.updatedAt = row.updatedAt;
        rule.lastAppliedAt = row.lastAppliedAt;
        // A null context is valid and leaves the field unset. A context that is present but fails
        // to open or parse costs the whole rule, not just its context.
        if (row.contextCiphertext) {
            const Bytes context = vault_.open(*row.contextCiphertext, transcriptKey);
            rule.context = json::decodeFromString<LearnedCorrectionContext>(asText(context), jsonOptions);
        }
    } catch (const std::exception& error) {
        // Has to run inside the handler, since it takes no argument and depends on the exception
        // in flight. If it returns, only this row is skipped; if it throws, the whole read fails.
        storeinternal::rethrowUnlessRowDamage();
        return skip(userMessageOf(error));
    }
    // Rows from before learning by observation carry no origin of note: they were made by hand.
    rule.origin = row.learningOrigin == observedOrigin ? LearnedCorrectionOrigin::observed
                                                       : LearnedCorrectionOrigin::manual;
    rule.negativeFeedbackCount = row.negativeFeedbackCount;
    rule.manuallyReviewed = row.manuallyReviewed;
    return rule;
}

std::vector<LearnedCorrectionRule> StoreCore::personalizationRules(std::int64_t limit) {
    // A limit of 0 or below becomes 1, and 50000 becomes 10000, so a negative value never reaches
    // SQLite, where it would mean no limit.
    const std::int64_t bounded = std::clamp<std::int64_t>(limit, 1, 10000);
    // Rows are copied inside the read and opened after it.
    const auto rows = read([&](ReadTransaction& transaction) {
        std::vector<PersonalizationRuleRow> fetched;
        // Manual rules come first, then enabled before disabled, then the latest updated. A small
        // limit therefore cuts observed rules before manual ones.
        auto statement = transaction.query("SELECT * FROM personalization_rules\n"
                                           "ORDER BY\n"
                                           "    CASE WHEN learning_origin = ? THEN 0 ELSE 1 END,\n"
                                           "    is_enabled DESC,\n"
                                           "    updated_at DESC\n"
                                           "LIMIT ?",
                                           manualOrigin, bounded);
        while (statement.next())
            fetched.push_back(PersonalizationRuleRow::fetch(statement));
        return fetched;
    });
    std::vector<LearnedCorrectionRule> rules;
    rules.reserve(rows.size());
    // Unreadable rows are dropped after LIMIT has been applied and are not replaced: with a limit
    // of 50 and two bad rows among those fetched, 48 rules are returned.
    for (const auto& row : rows) {
        if (auto rule = personalizationRuleFromRow(row))
            rules.push_back(std::move(*rule));
    }
    return rules;
}

void StoreCore::savePersonalizationRule(const LearnedCorrectionRule& rule) {
    // Encryption and JSON encoding happen before the transaction opens, so a failure there leaves
    // the table untouched and the write stays short.
    const Bytes source = vault_.seal(rule.source, transcriptKey);
    const Bytes replacement = vault_.seal(rule.replacement, transcriptKey);
    std::optional<Bytes> context;
    if (rule.context)
        context = vault_.seal(json::encodeToString(*rule.context, jsonOptions), transcriptKey);

    write([&](WriteTransaction& transaction) {
        // REPLACE removes the old row with this id and inserts a new one, so a column left out of
        // this list would fall back to its default instead of keeping its value. An unset review
        // flag is stored as false, which leaves an observed rule open to trimming.
        transaction.execute("INSERT OR REPLACE INTO personalization_rules (\n"
                            "    id, source_ciphertext, replacement_ciphertext, category, target_bundle_id,\n"
                            "    is_enabled, confidence, confirmation_count, application_count,\n"
                            "    created_at, updated_at, last_applied_at, context_ciphertext,\n"
                            "    learning_origin, negative_feedback_count, manually_reviewed\n"
                            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            rule.id, source, replacement, rule.category, rule.targetBundleIdentifier,
                            rule.isEnabled, rule.confidence, rule.confirmationCount, rule.applicationCount,
                            rule.createdAt, rule.updatedAt, rule.lastAppliedAt, context, rule.origin,
                            rule.negativeFeedbackCount, rule.manuallyReviewed.value_or(false));
        // The trim shares the insert's transaction, so the new rule and the removals commit
        // together. The rule just saved counts towards the cap and can itself be among those
        // removed.
        if (rule.origin == LearnedCorrectionOrigin::observed)
            trimObservedPersonalizationRules(transaction, observedRuleCap);
    });
}

// Deletes observed, unreviewed rules beyond the cap. Manual rules and reviewed ones are neither
// counted nor removed.
void StoreCore::trimObservedPersonalizationRules(WriteTransaction& transaction, std::int64_t cap) {
    std::int64_t count = 0;
    {
        // The inner block ends the counting statement before the DELETE runs. The count is fetched
        // by the column's name, which is the expression's own text here, so the two strings must
        // stay the same.
        auto rows = transaction.query("SELECT COUNT(*) FROM personalization_rules\n"
                                      "WHERE learning_origin = ? AND manually_reviewed = 0",
                                      observedOrigin);
        if (rows.next())
            count = rows.optionalInteger("COUNT(*)").value_or(0);
    }
    // With a cap of 200 and 205 matching rows the excess is 5. A negative cap counts as 0, which
    // removes every matching row.
    const std::int64_t excess = count - std::max<std::int64_t>(cap, 0);
    if (excess <= 0)
        return;
    // The first rows in this order go first: disabled before enabled, then those without negative
    // feedback, then the least applied, least confirmed, longest unused and oldest updated. A rule
    // that was never applied sorts as time 0. The inner condition must match the one used for the
    // count, or the excess would be taken from a different set of rows.
    transaction.execute("DELETE FROM personalization_rules\n"
                        "WHERE id IN (\n"
                        "    SELECT id FROM personalization_rules\n"
                        "    WHERE learning_origin = ? AND manually_reviewed = 0\n"
                        "    ORDER BY\n"
                        "        is_enabled ASC,\n"
                        "        CASE WHEN negative_feedback_count = 0 THEN 0 ELSE 1 END,\n"
                        "        application_count ASC,\n"
                        "        confirmation_count ASC,\n"
                        "        COALESCE(last_applied_at, 0) ASC,\n"
                        "        updated_at ASC\n"
                        "    LIMIT ?\n"
                        ")",
                        observedOrigin, excess);
}

void StoreCore::recordRuleApplications(const std::vector<Uuid>& ids, Date time) {
    // The set counts a rule once per call however often it is listed: for A, B, A both A and B go
    // up by 1. An id with no row changes nothing, and updated_at is left alone, so use does not
    // alter the listing order.
    const std::set<Uuid> distinct(ids.begin(), ids.end());
    write([&](WriteTransaction& transaction) {
        for (const auto& id : distinct) {
            transaction.execute("UPDATE personalization_rules\n"
                                "SET application_count = application_count + 1, last_applied_at = ?\n"
                                "WHERE id = ?",
                                time, id);
        }
    });
}

EngineLearningSnapshot StoreCore::engineLearningSnapshot() {
    return read([](ReadTransaction& transaction) {
        // The outer COALESCE calls matter for an empty table, where SUM gives NULL. Observed rules
        // fall into one group each: enabled is active, disabled without negative feedback is
        // learning, disabled with some is paused. A disabled observed rule with feedback count 2
        // thus adds 1 to observed_paused and 2 to the feedback total. The two totals cover rules
        // of any origin, enabled or not.
        auto rows = transaction.query("SELECT\n"
                                      "    COALESCE(SUM(CASE\n"
                                      "        WHEN learning_origin = ? AND is_enabled = 1\n"
                                      "        THEN 1 ELSE 0 END), 0) AS manual_active,\n"
                                      "    COALESCE(SUM(CASE\n"
                                      "        WHEN learning_origin = ? AND is_enabled = 1\n"
                                      "        THEN 1 ELSE 0 END), 0) AS observed_active,\n"
                                      "    COALESCE(SUM(CASE\n"
                                      "        WHEN learning_origin = ? AND is_enabled = 0\n"
                                      "            AND negative_feedback_count = 0\n"
                                      "        THEN 1 ELSE 0 END), 0) AS observed_learning,\n"
                                      "    COALESCE(SUM(CASE\n"
                                      "        WHEN learning_origin = ? AND is_enabled = 0\n"
                                      "            AND negative_feedback_count > 0\n"
                                      "        THEN 1 ELSE 0 END), 0) AS observed_paused,\n"
                                      "    COALESCE(SUM(application_count), 0)\n"
                                      "        AS total_applications,\n"
                                      "    COALESCE(SUM(negative_feedback_count), 0)\n"
                                      "        AS total_negative_feedback\n"
                                      "FROM personalization_rules",
                                      manualOrigin, observedOrigin, observedOrigin, observedOrigin);
        EngineLearningSnapshot snapshot;
        if (!rows.next())
            return snapshot;
        // Looks values up by the aliases in the query, so renaming one there means renaming it
        // here too.
        auto count = [&](const char* column) { return rows.optionalInteger(column).value_or(0); };
        snapshot.manualActive = count("manual_active");
        snapshot.observedActive = count("observed_active");
        snapshot.observedLearning = count("observed_learning");
        snapshot.observedPaused = count("observed_paused");
        snapshot.totalApplications = count("total_applications");
        snapshot.totalNegativeFeedback = count("total_negative_feedback");
        return snapshot;
    });
}

} // namespace tolvane
