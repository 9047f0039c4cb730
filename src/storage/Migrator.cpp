/*
 * Brings a database's schema up to date from an ordered list of named SQL steps, recording each
 * finished step's identifier in schema_migrations. migrate() first asks, in a single read, whether
 * the wanted steps are all recorded, and returns if they are. Otherwise it creates the record
 * table and walks the list from the start, giving each step its own write, which either finds it
 * recorded and skips it or runs its statements and records it. appliedIdentifiers() reads the same
 * table back.
 */
#include "storage/Migrator.h"

#include <algorithm>

#include "storage/Database.h"

namespace tolvane {

// A recorded identifier is the sole evidence that a step ran. Editing the statements of a step
// that a database has recorded changes nothing there, while renaming its identifier makes it run
// again, and a CREATE TABLE then fails on the table that exists. A schema change therefore goes in
// as a new entry at the end. Order matters too: v6 alters the dictations table that v1 creates,
// and v9 alters the personalization_rules table from v4.
const std::vector<Migration>& Migrator::migrations() {
    // SQLite refuses to add a NOT NULL column without a non-null default, so such additions carry
    // one, and rows already present read it: a dictation stored before v8 gets the operation
    // 'dictation'. Nullable additions such as cleanup_level or next_try_at read as NULL in older
    // rows.
    static const std::vector<Migration> all{
        {"v1",
         {
             "CREATE TABLE dictations (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    target_bundle_id TEXT,\n"
             "    raw_ciphertext BLOB NOT NULL,\n"
             "    final_ciphertext BLOB NOT NULL,\n"
             "    provider_trace BLOB NOT NULL,\n"
             "    timings BLOB NOT NULL,\n"
             "    estimated_cost TEXT NOT NULL,\n"
             "    insertion_outcome TEXT NOT NULL,\n"
             "    recoverability_state TEXT NOT NULL,\n"
             "    audio_duration DOUBLE NOT NULL,\n"
             "    speech_model_id TEXT NOT NULL,\n"
             "    cleanup_model_id TEXT NOT NULL\n"
             ")",
             "CREATE INDEX dictations_on_created_at ON dictations(created_at)",
             "CREATE TABLE recovery_audio (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    session_id TEXT NOT NULL UNIQUE,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    expires_at DOUBLE NOT NULL,\n"
             "    model_id TEXT NOT NULL,\n"
             "    duration DOUBLE NOT NULL,\n"
             "    ciphertext BLOB NOT NULL\n"
             ")",
             "CREATE INDEX recovery_audio_on_expires_at ON recovery_audio(expires_at)",
             "CREATE TABLE dictionary_entries (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    trigger TEXT NOT NULL,\n"
             "    replacement TEXT NOT NULL,\n"
             "    scope TEXT NOT NULL,\n"
             "    revision INTEGER NOT NULL,\n"
             "    updated_at DOUBLE NOT NULL,\n"
             "    deleted_at DOUBLE\n"
             ")",
             "CREATE TABLE snippets (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    trigger TEXT NOT NULL,\n"
             "    content TEXT NOT NULL,\n"
             "    scope TEXT NOT NULL,\n"
             "    revision INTEGER NOT NULL,\n"
             "    updated_at DOUBLE NOT NULL,\n"
             "    deleted_at DOUBLE\n"
             ")",
             "CREATE TABLE learned_corrections (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    source_ciphertext BLOB NOT NULL,\n"
             "    replacement_ciphertext BLOB NOT NULL,\n"
             "    confidence DOUBLE NOT NULL,\n"
             "    occurrence_count INTEGER NOT NULL,\n"
             "    updated_at DOUBLE NOT NULL\n"
             ")",
             "CREATE TABLE preferences (\n"
             "    key TEXT PRIMARY KEY,\n"
             "    value BLOB NOT NULL,\n"
             "    updated_at DOUBLE NOT NULL\n"
             ")",
         }},
        {"v2-development-lab",
         {
             "CREATE TABLE calibration_results (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    run_id TEXT NOT NULL,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    configuration_id TEXT NOT NULL,\n"
             "    payload_ciphertext BLOB NOT NULL\n"
             ")",
             "CREATE INDEX calibration_results_on_run_id ON calibration_results(run_id)",
             "CREATE INDEX calibration_results_on_created_at ON calibration_results(created_at)",
             "CREATE INDEX calibration_results_on_configuration_id ON calibration_results(configuration_id)",
         }},
        {"v3-guided-development-center",
         {
             "CREATE TABLE development_test_runs (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    configuration_id TEXT NOT NULL,\n"
             "    payload_ciphertext BLOB NOT NULL\n"
             ")",
             "CREATE INDEX development_test_runs_on_created_at ON development_test_runs(created_at)",
             "CREATE INDEX development_test_runs_on_configuration_id ON "
             "development_test_runs(configuration_id)",
         }},
        {"v4-personalization-rules",
         {
             "CREATE TABLE personalization_rules (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    source_ciphertext BLOB NOT NULL,\n"
             "    replacement_ciphertext BLOB NOT NULL,\n"
             "    category TEXT NOT NULL,\n"
             "    target_bundle_id TEXT,\n"
             "    is_enabled BOOLEAN NOT NULL DEFAULT 1,\n"
             "    confidence DOUBLE NOT NULL,\n"
             "    confirmation_count INTEGER NOT NULL,\n"
             "    application_count INTEGER NOT NULL,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    updated_at DOUBLE NOT NULL,\n"
             "    last_applied_at DOUBLE\n"
             ")",
             "CREATE INDEX personalization_rules_on_category ON personalization_rules(category)",
             "CREATE INDEX personalization_rules_on_target_bundle_id ON "
             "personalization_rules(target_bundle_id)",
             "CREATE INDEX personalization_rules_on_updated_at ON personalization_rules(updated_at)",
         }},
        {"v5-writing-profiles",
         {
             "CREATE TABLE writing_profiles (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    updated_at DOUBLE NOT NULL,\n"
             "    payload_ciphertext BLOB NOT NULL\n"
             ")",
             "CREATE INDEX writing_profiles_on_updated_at ON writing_profiles(updated_at)",
         }},
        {"v6-dictation-cleanup-transparency",
         {
             "ALTER TABLE dictations ADD COLUMN cleanup_level TEXT",
             "ALTER TABLE dictations ADD COLUMN cleanup_outcome TEXT",
         }},
        {"v7-engine-metric-runs",
         {
             "CREATE TABLE engine_metric_runs (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    ended_at DOUBLE NOT NULL,\n"
             "    label TEXT NOT NULL,\n"
             "    payload BLOB NOT NULL\n"
             ")",
             "CREATE INDEX engine_metric_runs_on_ended_at ON engine_metric_runs(ended_at)",
         }},
        {"v8-dictation-operation",
         {
             "ALTER TABLE dictations ADD COLUMN operation TEXT NOT NULL DEFAULT 'dictation'",
         }},
        {"v9-contextual-learning",
         {
             "ALTER TABLE personalization_rules ADD COLUMN context_ciphertext BLOB",
             "ALTER TABLE personalization_rules ADD COLUMN learning_origin TEXT NOT NULL DEFAULT 'manual'",
         }},
        {"v10-learning-feedback",
         {
             "ALTER TABLE personalization_rules ADD COLUMN negative_feedback_count INTEGER NOT NULL DEFAULT "
             "0",
         }},
        {"v11-manual-learning-review",
         {
             "ALTER TABLE personalization_rules ADD COLUMN manually_reviewed BOOLEAN NOT NULL DEFAULT 0",
         }},
        {"v12-library-sync",
         {
             "ALTER TABLE writing_profiles ADD COLUMN deleted_at DOUBLE",
             "CREATE TABLE library_sync_records (\n"
             "    entity_type TEXT NOT NULL,\n"
             "    entity_id TEXT NOT NULL,\n"
             "    server_revision INTEGER NOT NULL DEFAULT 0,\n"
             "    owner_id TEXT,\n"
             "    workspace_id TEXT,\n"
             "    owned_by_current_user BOOLEAN NOT NULL DEFAULT 1,\n"
             "    state TEXT NOT NULL DEFAULT 'pending',\n"
             "    last_error TEXT,\n"
             "    updated_at DOUBLE NOT NULL,\n"
             "    PRIMARY KEY (entity_type, entity_id)\n"
             ")",
             "CREATE INDEX library_sync_records_on_state ON library_sync_records(state)",
             "CREATE INDEX library_sync_records_on_updated_at ON library_sync_records(updated_at)",
             "CREATE TABLE library_sync_conflicts (\n"
             "    id TEXT PRIMARY KEY,\n"
             "    entity_type TEXT NOT NULL,\n"
             "    local_entity_id TEXT NOT NULL,\n"
             "    created_at DOUBLE NOT NULL,\n"
             "    payload_ciphertext BLOB NOT NULL\n"
             ")",
             "CREATE INDEX library_sync_conflicts_on_entity_type ON library_sync_conflicts(entity_type)",
             "CREATE INDEX library_sync_conflicts_on_created_at ON library_sync_conflicts(created_at)",
         }},
        {"v13-dictation-writing-profile-audit",
         {
             "ALTER TABLE dictations ADD COLUMN writing_profile_id TEXT",
         }},
        {"v14-recovery-tries",
         {
             "ALTER TABLE recovery_audio ADD COLUMN tries INTEGER NOT NULL DEFAULT 0",
             "ALTER TABLE recovery_audio ADD COLUMN next_try_at DOUBLE",
             "ALTER TABLE recovery_audio ADD COLUMN spent_model_ids TEXT NOT NULL DEFAULT ''",
         }},
    };
    // The list is built on the first call and lives until the program ends, so the returned
    // reference, and the string views into literals, stay valid for callers that keep them.
    return all;
}

namespace {

// Whether the file already holds every migration up to `limit`, found by a read: a file that
// another program holds in a write keeps answering reads, so a current file opens without
// waiting for that program, and History keeps working once it lets go.
bool holdsMigrations(Database& database, std::size_t limit) {
    try {
        const auto& all = Migrator::migrations();
        // All lookups share one read transaction, so the answer describes a single committed state
        // even if another process migrates the file meanwhile.
        return database.read([&](ReadTransaction& transaction) {
            // A new file has no schema_migrations table, and preparing a query against it would
            // fail. Asking sqlite_master first turns that ordinary case into a plain false.
            if (!transaction
                     .query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")
                     .next())
                return false;
            // Stops at the first identifier that is missing. With v1 to v12 recorded and the whole
            // list wanted, the lookup of v13 finds no row and the answer is false.
            for (std::size_t i = 0; i < limit; ++i)
                if (!transaction
                         .query("SELECT 1 FROM schema_migrations WHERE identifier = ?",
                                std::string(all[i].identifier))
                         .next())
                    return false;
            // Also reached with a limit of 0, once the table exists. Identifiers outside the list
            // are not looked at, so additional records do not make a file count as outdated.
            return true;
        });
    } catch (const DatabaseError&) {
        // The writes below meet the same trouble and say so.
        return false;
    }
}

} // namespace

void Migrator::migrate(Database& database, std::size_t count) {
    // The clamp keeps the default count, the largest size_t, from indexing past the end of the
    // list; a count of 3 asks only about v1, v2 and v3. A false answer caused by a failed read
    // costs nothing but repeated checks, since the loop below looks up each record again.
    if (holdsMigrations(database, std::min(count, migrations().size())))
        return;
    // The record table must exist before the loop queries it. IF NOT EXISTS lets this run on a
    // file that is only partly migrated, or that another process has just prepared.
    database.write([](WriteTransaction& transaction) {
        transaction.execute(
            "CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    });
    const auto& all = migrations();
    const std::size_t limit = std::min(count, all.size());
    // Starts from the first step, not from the first missing one. With v1 to v12 recorded, the
    // first twelve writes find their record and change nothing, then v13 and v14 run. A gap in the
    // records is filled the same way.
    for (std::size_t i = 0; i < limit; ++i) {
        const Migration& migration = all[i];
        // One write per step keeps finished steps when a later one fails: if v14 throws, v13 stays
        // applied and recorded, and the next call has only v14 left to run.
        database.write([&migration](WriteTransaction& transaction) {
            // Checked inside the write: another process may have migrated in the meantime.
            const bool recorded = transaction
                                      .query("SELECT 1 FROM schema_migrations WHERE identifier = ?",
                                             std::string(migration.identifier))
                                      .next();
            // Leaves only the lambda, so this write ends without changes and the loop goes on to
            // the next step.
            if (recorded)
                return;
            // Statements run in list order because an index can be created only after its table.
            for (auto statement : migration.statements)
                transaction.execute(statement);
            // Recorded in the same write as the schema change. In a separate write, a crash
            // between the two would leave the change unrecorded, and the next launch would fail on
            // a table or column that already exists.
            transaction.execute("INSERT INTO schema_migrations (identifier) VALUES (?)",
                                std::string(migration.identifier));
        });
    }
}

// Needs the schema_migrations table, so call it after migrate(); on a file that never had the
// table the query fails instead of giving an empty list.
std::vector<std::string> Migrator::appliedIdentifiers(Database& database) {
    return database.read([](ReadTransaction& transaction) {
        std::vector<std::string> identifiers;
        // Each new record gets a higher rowid than those present, so this order is the order of
        // insertion. Sorting by identifier would compare text and put v10 before v2.
        auto rows = transaction.query("SELECT identifier FROM schema_migrations ORDER BY rowid");
        while (rows.next())
            identifiers.push_back(rows.text("identifier"));
        return identifiers;
    });
}

} // namespace tolvane
