/*
 * Checks that opening a store brings its SQLite database to one exact schema, whatever state the
 * file was in before. The tests read SQLite's own catalogue back through read transactions and
 * compare it with hand-written tables of columns, indexes and migration identifiers. Three
 * starting points are covered: no database, a database stopped after seven migrations with rows in
 * it, and one that records an identifier outside the known list. A schema change therefore has to
 * be entered in the expected tables here as well as in the migrations.
 */
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "storage/Migrator.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tolvane;

namespace {

struct Column {
    std::string name;
    std::string type;
    bool notNull = false;
    std::optional<std::string> defaultValue;
    int primaryKey = 0; // position in the primary key, 0 when not part of it

    // Compares all members, so a change in name, type, nullability, default or key position makes
    // the table comparison fail. A field added to the struct joins the comparison by itself.
    bool operator==(const Column&) const = default;
};

// GoogleTest finds this operator through the namespace of Column and uses it to print mismatches;
// without it a failure would show raw bytes. The operation column prints as: operation TEXT NOT
// NULL DEFAULT 'dictation' PK 0. A dash stands for no default.
std::ostream& operator<<(std::ostream& out, const Column& c) {
    return out << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << " DEFAULT "
               << c.defaultValue.value_or("-") << " PK " << c.primaryKey;
}

// The default arguments describe a nullable column with no default that is outside the primary
// key. The key position comes last, so a key column has to spell out the empty default before it,
// as in false, {}, 1.
Column col(std::string name, std::string type, bool notNull = false, std::optional<std::string> dflt = {},
           int pk = 0) {
    return {std::move(name), std::move(type), notNull, std::move(dflt), pk};
}
constexpr bool nn = true;

// The schema after all thirteen migrations, column for column in table order.
const std::vector<std::pair<std::string, std::vector<Column>>> expectedTables{
    {"dictations",
     {col("id", "TEXT", false, {}, 1), col("created_at", "DOUBLE", nn), col("target_bundle_id", "TEXT"),
      col("raw_ciphertext", "BLOB", nn), col("final_ciphertext", "BLOB", nn),
      col("provider_trace", "BLOB", nn), col("timings", "BLOB", nn), col("estimated_cost", "TEXT", nn),
      col("insertion_outcome", "TEXT", nn), col("recoverability_state", "TEXT", nn),
      col("audio_duration", "DOUBLE", nn), col("speech_model_id", "TEXT", nn),
      col("cleanup_model_id", "TEXT", nn), col("cleanup_level", "TEXT"), col("cleanup_outcome", "TEXT"),
      col("operation", "TEXT", nn, "'dictation'"), col("writing_profile_id", "TEXT")}},
    {"recovery_audio",
     {col("id", "TEXT", false, {}, 1), col("session_id", "TEXT", nn), col("created_at", "DOUBLE", nn),
      col("expires_at", "DOUBLE", nn), col("model_id", "TEXT", nn), col("duration", "DOUBLE", nn),
      col("ciphertext", "BLOB", nn), col("tries", "INTEGER", nn, "0"), col("next_try_at", "DOUBLE"),
      col("spent_model_ids", "TEXT", nn, "''")}},
    {"dictionary_entries",
     {col("id", "TEXT", false, {}, 1), col("trigger", "TEXT", nn), col("replacement", "TEXT", nn),
      col("scope", "TEXT", nn), col("revision", "INTEGER", nn), col("updated_at", "DOUBLE", nn),
      col("deleted_at", "DOUBLE")}},
    {"snippets",
     {col("id", "TEXT", false, {}, 1), col("trigger", "TEXT", nn), col("content", "TEXT", nn),
      col("scope", "TEXT", nn), col("revision", "INTEGER", nn), col("updated_at", "DOUBLE", nn),
      col("deleted_at", "DOUBLE")}},
    {"learned_corrections",
     {col("id", "TEXT", false, {}, 1), col("source_ciphertext", "BLOB", nn),
      col("replacement_ciphertext", "BLOB", nn), col("confidence", "DOUBLE", nn),
      col("occurrence_count", "INTEGER", nn), col("updated_at", "DOUBLE", nn)}},
    {"preferences",
     {col("key", "TEXT", false, {}, 1), col("value", "BLOB", nn), col("updated_at", "DOUBLE", nn)}},
    {"calibration_results",
     {col("id", "TEXT", false, {}, 1), col("run_id", "TEXT", nn), col("created_at", "DOUBLE", nn),
      col("configuration_id", "TEXT", nn), col("payload_ciphertext", "BLOB", nn)}},
    {"development_test_runs",
     {col("id", "TEXT", false, {}, 1), col("created_at", "DOUBLE", nn), col("configuration_id", "TEXT", nn),
      col("payload_ciphertext", "BLOB", nn)}},
    {"personalization_rules",
     {col("id", "TEXT", false, {}, 1), col("source_ciphertext", "BLOB", nn),
      col("replacement_ciphertext", "BLOB", nn), col("category", "TEXT", nn), col("target_bundle_id", "TEXT"),
      col("is_enabled", "BOOLEAN", nn, "1"), col("confidence", "DOUBLE", nn),
      col("confirmation_count", "INTEGER", nn), col("application_count", "INTEGER", nn),
      col("created_at", "DOUBLE", nn), col("updated_at", "DOUBLE", nn), col("last_applied_at", "DOUBLE"),
      col("context_ciphertext", "BLOB"), col("learning_origin", "TEXT", nn, "'manual'"),
      col("negative_feedback_count", "INTEGER", nn, "0"), col("manually_reviewed", "BOOLEAN", nn, "0")}},
    {"writing_profiles",
     {col("id", "TEXT", false, {}, 1), col("updated_at", "DOUBLE", nn), col("payload_ciphertext", "BLOB", nn),
      col("deleted_at", "DOUBLE")}},
    {"engine_metric_runs",
     {col("id", "TEXT", false, {}, 1), col("ended_at", "DOUBLE", nn), col("label", "TEXT", nn),
      col("payload", "BLOB", nn)}},
    {"library_sync_records",
     {col("entity_type", "TEXT", nn, {}, 1), col("entity_id", "TEXT", nn, {}, 2),
      col("server_revision", "INTEGER", nn, "0"), col("owner_id", "TEXT"), col("workspace_id", "TEXT"),
      col("owned_by_current_user", "BOOLEAN", nn, "1"), col("state", "TEXT", nn, "'pending'"),
      col("last_error", "TEXT"), col("updated_at", "DOUBLE", nn)}},
    {"library_sync_conflicts",
     {col("id", "TEXT", false, {}, 1), col("entity_type", "TEXT", nn), col("local_entity_id", "TEXT", nn),
      col("created_at", "DOUBLE", nn), col("payload_ciphertext", "BLOB", nn)}},
};

// Index name → (table, column).
const std::map<std::string, std::pair<std::string, std::string>> expectedIndexes{
    {"dictations_on_created_at", {"dictations", "created_at"}},
    {"recovery_audio_on_expires_at", {"recovery_audio", "expires_at"}},
    {"calibration_results_on_run_id", {"calibration_results", "run_id"}},
    {"calibration_results_on_created_at", {"calibration_results", "created_at"}},
    {"calibration_results_on_configuration_id", {"calibration_results", "configuration_id"}},
    {"development_test_runs_on_created_at", {"development_test_runs", "created_at"}},
    {"development_test_runs_on_configuration_id", {"development_test_runs", "configuration_id"}},
    {"personalization_rules_on_category", {"personalization_rules", "category"}},
    {"personalization_rules_on_target_bundle_id", {"personalization_rules", "target_bundle_id"}},
    {"personalization_rules_on_updated_at", {"personalization_rules", "updated_at"}},
    {"writing_profiles_on_updated_at", {"writing_profiles", "updated_at"}},
    {"engine_metric_runs_on_ended_at", {"engine_metric_runs", "ended_at"}},
    {"library_sync_records_on_state", {"library_sync_records", "state"}},
    {"library_sync_records_on_updated_at", {"library_sync_records", "updated_at"}},
    {"library_sync_conflicts_on_entity_type", {"library_sync_conflicts", "entity_type"}},
    {"library_sync_conflicts_on_created_at", {"library_sync_conflicts", "created_at"}},
};

// The order is part of the expectation, because the list is compared with the rows of
// schema_migrations in the order they were inserted. The first seven entries also serve as the
// expected state of the half-migrated database below, so an entry inserted among them changes that
// test too.
const std::vector<std::string> allIdentifiers{
    "v1",
    "v2-development-lab",
    "v3-guided-development-center",
    "v4-personalization-rules",
    "v5-writing-profiles",
    "v6-dictation-cleanup-transparency",
    "v7-engine-metric-runs",
    "v8-dictation-operation",
    "v9-contextual-learning",
    "v10-learning-feedback",
    "v11-manual-learning-review",
    "v12-library-sync",
    "v13-dictation-writing-profile-audit",
    "v14-recovery-tries",
};

std::vector<Column> columnsOf(ReadTransaction& tx, const std::string& table) {
    std::vector<Column> columns;
    // Ordering by cid gives the declared column order. Columns added by ALTER TABLE come after the
    // older ones, so the expected lists have to keep them at the end.
    auto rows = tx.query("SELECT * FROM pragma_table_info(?) ORDER BY cid", table);
    while (rows.next())
        columns.push_back({rows.text("name"), rows.text("type"), rows.boolean("notnull"),
                           rows.optionalText("dflt_value"), static_cast<int>(rows.integer("pk"))});
    return columns;
}

std::vector<std::string> appliedIdentifiers(ReadTransaction& tx) {
    std::vector<std::string> ids;
    // The rowid stands for insertion order. Sorting by identifier would put v10 before v2 and hide
    // a migration that ran out of turn.
    auto rows = tx.query("SELECT identifier FROM schema_migrations ORDER BY rowid");
    while (rows.next())
        ids.push_back(rows.text("identifier"));
    return ids;
}

// GoogleTest builds a new fixture for each test, so no test sees another's database. The members
// depend on their order: the folder path is taken from the temporary directory, and the file path
// from the folder.
class MigrationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::filesystem::path dataFolder = std::filesystem::path(dir.path().toStdString());
    // Has to be the path the store itself opens under its data folder. The test that prepares a
    // database by hand writes to this file and relies on the store finding it there; otherwise the
    // store would start empty and the prepared rows would be missing.
    std::filesystem::path file = dataFolder / "Tolvane" / "tolvane.sqlite";

    std::unique_ptr<LocalStore> openStore(bool inMemory = false) {
        LocalStore::Options options;
        options.dataFolder = dataFolder;
        options.inMemory = inMemory;
        // A new fake secret store is made on every call, so two openings within one test share the
        // data folder but not the secret store object. That is enough here, since these tests read
        // plain columns and do not open sealed values.
        options.secretStore = std::make_shared<tolvane::testing::FakeSecretStore>();
        return LocalStore::open(options);
    }
};

} // namespace

TEST_F(MigrationTest, FreshDatabaseHasExactlyTheSchemaAndRecordsEveryMigration) {
    // Runs the same checks on a database file and on an in-memory database, so the two ways of
    // opening cannot drift apart in schema.
    for (bool inMemory : {false, true}) {
        auto store = openStore(inMemory);
        storeCore(*store).read([&](ReadTransaction& tx) {
            EXPECT_EQ(appliedIdentifiers(tx), allIdentifiers);

            std::set<std::string> tables;
            // No filter is applied to the names, so a table left behind by a migration, such as a
            // temporary copy from a rebuild, fails the set comparison just as a lacking one does.
            auto rows = tx.query("SELECT name FROM sqlite_master WHERE type = 'table'");
            while (rows.next())
                tables.insert(rows.text("name"));
            // The bookkeeping table is added by hand because expectedTables has no column list for
            // it; its presence is checked, its columns are not.
            std::set<std::string> expectedNames{"schema_migrations"};
            for (const auto& [table, columns] : expectedTables) {
                expectedNames.insert(table);
                EXPECT_EQ(columnsOf(tx, table), columns) << table;
            }
            EXPECT_EQ(tables, expectedNames);

            std::map<std::string, std::pair<std::string, std::string>> indexes;
            // The join gives one row per indexed column, and every expected index has a single
            // column, so a name maps to one table and column pair. SQLite stores a null sql for
            // the indexes it creates itself for primary keys and unique constraints, so that
            // condition keeps just those made by CREATE INDEX.
            auto idx = tx.query("SELECT m.name AS name, m.tbl_name AS tbl, i.name AS col "
                                "FROM sqlite_master m, pragma_index_info(m.name) i "
                                "WHERE m.type = 'index' AND m.sql IS NOT NULL");
            while (idx.next())
                indexes[idx.text("name")] = {idx.text("tbl"), idx.text("col")};
            EXPECT_EQ(indexes, expectedIndexes);

            // The one unique constraint, with SQLite's own index.
            std::vector<std::string> unique;
            // Origin 'u' marks an index that backs a UNIQUE constraint, as opposed to 'pk' for a
            // primary key and 'c' for CREATE INDEX. The brackets are needed because unique is an
            // SQL keyword.
            auto u = tx.query("SELECT i.name AS col FROM pragma_index_list('recovery_audio') l, "
                              "pragma_index_info(l.name) i WHERE l.[unique] = 1 AND l.origin = 'u'");
            while (u.next())
                unique.push_back(u.text("col"));
            EXPECT_EQ(unique, std::vector<std::string>{"session_id"});
        });
    }
}

TEST_F(MigrationTest, DatabaseAtMigrationSevenGainsTheDefaultsOnExistingRows) {
    // SQLite creates a missing database file but not its parent folders, and no store has been
    // opened yet that could have made them.
    std::filesystem::create_directories(file.parent_path());
    {
        // The enclosing block ends the life of this handle before the store opens the same file,
        // so the store meets a closed database with its writes committed.
        auto database = Database::openFile(file);
        Migrator::migrate(*database, 7);
        // Confirms the starting point: the second argument of migrate stopped the run after
        // v7-engine-metric-runs. Without this check a full migration here would leave the later
        // assertions passing while testing nothing about existing rows.
        EXPECT_EQ(Migrator::appliedIdentifiers(*database),
                  std::vector<std::string>(allIdentifiers.begin(), allIdentifiers.begin() + 7));
        database->write([](WriteTransaction& tx) {
            // The columns are named one by one, without operation and writing_profile_id, because
            // the row has to look as it did before those were added.
            tx.execute(
                "INSERT INTO dictations (id, created_at, target_bundle_id, raw_ciphertext, final_ciphertext, "
                "provider_trace, timings, estimated_cost, insertion_outcome, recoverability_state, "
                "audio_duration, speech_model_id, cleanup_model_id, cleanup_level, cleanup_outcome) "
                "VALUES ('D1', 1.5, NULL, x'00', x'00', x'5B5D', x'7B7D', '0', 'pasted', 'none', 2.0, "
                "'speech', 'cleanup', 'light', NULL)");
            // Leaves out the four columns that end the expected table, which the later migrations
            // add, and also is_enabled, so that its value comes from the column default.
            tx.execute(
                "INSERT INTO personalization_rules (id, source_ciphertext, replacement_ciphertext, category, "
                "target_bundle_id, confidence, confirmation_count, application_count, created_at, "
                "updated_at, last_applied_at) VALUES ('R1', x'01', x'02', 'spelling', NULL, 0.5, 1, 0, "
                "1.0, 2.0, NULL)");
        });
    }

    auto store = openStore();
    storeCore(*store).read([&](ReadTransaction& tx) {
        EXPECT_EQ(appliedIdentifiers(tx), allIdentifiers);
        auto d = tx.query("SELECT * FROM dictations WHERE id = 'D1'");
        // An ASSERT macro returns from the enclosing function, which here is the lambda, and it
        // compiles because the lambda returns nothing. It stops the reads below from running on a
        // query without a row.
        ASSERT_TRUE(d.next());
        // A NOT NULL column added to a filled table needs a default, and the old row now reads
        // that default. The nullable writing_profile_id has none and reads as null, while
        // cleanup_level keeps the value written before the migration.
        EXPECT_EQ(d.text("operation"), "dictation");
        EXPECT_FALSE(d.optionalText("writing_profile_id"));
        EXPECT_EQ(d.optionalText("cleanup_level"), "light");

        auto r = tx.query("SELECT * FROM personalization_rules WHERE id = 'R1'");
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.text("learning_origin"), "manual");
        EXPECT_EQ(r.integer("negative_feedback_count"), 0);
        EXPECT_FALSE(r.boolean("manually_reviewed"));
        EXPECT_TRUE(r.boolean("is_enabled"));
        EXPECT_TRUE(r.isNull("context_ciphertext"));
    });
}

TEST_F(MigrationTest, IdentifiersOfANewerVersionAreKeptAndTheDatabaseOpens) {
    // The store returned by openStore is a temporary that lives until the end of this full
    // statement. It is therefore closed before the reopening below, which then has to read the
    // rows from disk.
    storeCore(*openStore()).write([](WriteTransaction& tx) {
        // Shares its v14 prefix with a known migration, so the test also shows that identifiers
        // are told apart by their whole text. Inserted last, it gets the highest rowid and is
        // expected at the end of the list.
        tx.execute("INSERT INTO schema_migrations (identifier) VALUES ('v14-from-the-future')");
        // An ordinary row that must outlive the reopening; it would be gone if the store answered
        // an unknown identifier by starting over with a new database.
        tx.execute("INSERT INTO preferences (key, value, updated_at) VALUES ('k', x'74727565', 1.0)");
    });
    auto reopened = openStore();
    storeCore(*reopened).read([&](ReadTransaction& tx) {
        auto expected = allIdentifiers;
        expected.push_back("v14-from-the-future");
        EXPECT_EQ(appliedIdentifiers(tx), expected);
        EXPECT_TRUE(tx.query("SELECT 1 FROM preferences WHERE key = 'k'").next());
    });
}
