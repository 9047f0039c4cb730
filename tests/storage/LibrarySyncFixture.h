/*
 * Gives each library sync test a fresh store on disk, with a fake secret store and a clock moved
 * by hand. The put helpers write items and sync records with plain SQL, so a test can build any
 * starting state without the library's own rules stepping in. The read helpers fetch the same
 * tables for checking, and the builders make service rows and conflicts with fixed, known values.
 * recordConflict and applyRow then go through the store's real calls, sealing what must be
 * encrypted before the write.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "base/Log.h"
#include "model/LibrarySync.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "support/FakeSecretStore.h"

namespace tolvane::testing {

// The clock starts here, and the times in service rows and conflicts are offsets from it, so
// expected times can be computed exactly.
inline const Date syncEpoch = dateFromSecondsSince1970(1'760'000'000.0);
// Fixed identifiers are told apart by their first digit in a failure message: A for accounts, B
// for the teammate, C for workspaces.
inline const Uuid accountID = Uuid::fromString("A0000000-0000-4000-8000-000000000001");
inline const Uuid otherAccountID = Uuid::fromString("A0000000-0000-4000-8000-000000000002");
inline const Uuid teammateID = Uuid::fromString("B0000000-0000-4000-8000-000000000001");
inline const Uuid personalWorkspace = Uuid::fromString("C0000000-0000-4000-8000-000000000001");
inline const Uuid teamWorkspace = Uuid::fromString("C0000000-0000-4000-8000-000000000002");

// One row of `library_sync_records`, identifiers as the table holds them.
struct SyncRecord {
    // Field order matters: ownRecord, localRecord and record() fill this struct by position.
    // Swapping two fields of the same type, such as ownerID and workspaceID, would still compile
    // and quietly mix up their values.
    std::string state;
    std::int64_t serverRevision = 0;
    std::optional<std::string> ownerID;
    std::optional<std::string> workspaceID;
    bool ownedByCurrentUser = true;
    std::optional<std::string> lastError;

    // Compares every field, so one expectation on a whole record also catches an unexpected change
    // of owner, workspace or error.
    bool operator==(const SyncRecord&) const = default;
};

// The user's own item in the personal workspace, as the service acknowledged it.
inline SyncRecord ownRecord(std::string state, std::int64_t revision) {
    return {std::move(state), revision, accountID.toString(), personalWorkspace.toString(), true,
            std::nullopt};
}

// An item that no service has acknowledged.
inline SyncRecord localRecord(std::string state, std::optional<std::string> lastError = std::nullopt) {
    // Revision 0 with no owner or workspace is how a record looks before the first
    // acknowledgement. The item still counts as the user's own.
    return {std::move(state), 0, std::nullopt, std::nullopt, true, std::move(lastError)};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SyncRecord. localRecord("pending") prints as {pending, rev 0, owner -, workspace -, owned 1,
// error -}.
inline std::ostream& operator<<(std::ostream& out, const SyncRecord& r) {
    return out << "{" << r.state << ", rev " << r.serverRevision << ", owner " << r.ownerID.value_or("-")
               << ", workspace " << r.workspaceID.value_or("-") << ", owned " << r.ownedByCurrentUser
               << ", error " << r.lastError.value_or("-") << "}";
}

// A file store in a temporary folder on a clock that moves only when told to; every
// "local-store" line is captured.
class LibrarySyncTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, and openStore reads dir, secrets and
    // clock, so store has to come last. Destruction runs backwards, which closes the store before
    // its folder is removed.
    LogCapture log;
    QTemporaryDir dir;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<ManualWallClock> clock = std::make_shared<ManualWallClock>(syncEpoch);
    std::unique_ptr<LocalStore> store = openStore();

    // Runs while the fixture is still being constructed, so it may use only members declared above
    // store.
    std::unique_ptr<LocalStore> openStore() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = secrets;
        options.keyService = "library-sync-tests";
        options.clock = clock;
        return LocalStore::open(options);
    }

    // Time stands still between calls. One second is enough to make two saves differ in their
    // update time, which is how the store recognises a later edit.
    void tick() { clock->advance(std::chrono::seconds(1)); }

    // Each call is a write transaction of its own, with the arguments bound to the question marks
    // in order. It goes round the library's bookkeeping, so changing an item this way does not
    // mark it for sync.
    template <class... Args> void execute(std::string_view sql, const Args&... args) {
        storeCore(*store).write([&](WriteTransaction& transaction) { transaction.execute(sql, args...); });
    }

    // The query must return a row, as SELECT count(*) does even when nothing matches. Only the
    // first column of that row is read.
    template <class... Args> std::int64_t count(std::string_view sql, const Args&... args) {
        return storeCore(*store).read([&](ReadTransaction& transaction) {
            auto rows = transaction.query(sql, args...);
            EXPECT_TRUE(rows.next()) << sql;
            return rows.underlying().getColumn(0).getInt64();
        });
    }

    // A dictionary entry or snippet row stamped with the clock's now.
    void putItem(LibraryEntityType type, const Uuid& id, std::string trigger = "tolvane",
                 std::string text = "Tolvane", LibraryScope scope = LibraryScope::personal,
                 std::optional<Date> deletedAt = std::nullopt) {
        // Writing to an identifier that already exists replaces the row, which is how tests
        // imitate an edit: new text, a new update time, revision 1 again, and no deletion time
        // unless one is passed. Types other than snippet go to dictionary_entries, so writing
        // profiles need saveWritingProfile instead.
        const std::string sql =
            type == LibraryEntityType::snippet
                ? "INSERT OR REPLACE INTO snippets (id, trigger, content, scope, revision, "
                  "updated_at, deleted_at) VALUES (?, ?, ?, ?, 1, ?, ?)"
                : "INSERT OR REPLACE INTO dictionary_entries (id, trigger, replacement, "
                  "scope, revision, updated_at, deleted_at) VALUES (?, ?, ?, ?, 1, ?, ?)";
        // Both statements take the same six values in the same order, with the revision fixed at 1
        // in the SQL, so a single call serves either table.
        execute(sql, id, trigger, text, scope, clock->now(), deletedAt);
    }

    // Sets the state directly instead of passing through the library's transitions. The defaults
    // describe an item the service has not acknowledged: revision 0, no owner and no workspace.
    void putRecord(LibraryEntityType type, const Uuid& id, std::string_view state, std::int64_t revision = 0,
                   std::optional<Uuid> owner = std::nullopt, std::optional<Uuid> workspace = std::nullopt,
                   bool owned = true, std::optional<std::string> lastError = std::nullopt) {
        execute(
            "INSERT OR REPLACE INTO library_sync_records (entity_type, entity_id, server_revision, owner_id, "
            "workspace_id, owned_by_current_user, state, last_error, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            type, id, revision, owner, workspace, owned, state, lastError, clock->now());
    }

    std::optional<SyncRecord> record(LibraryEntityType type, const Uuid& id) {
        // The return type is spelled out because the lambda returns both nullopt and a SyncRecord,
        // from which no single type could be deduced.
        return storeCore(*store).read([&](ReadTransaction& transaction) -> std::optional<SyncRecord> {
            auto rows = transaction.query(
                "SELECT * FROM library_sync_records WHERE entity_type = ? AND entity_id = ?", type, id);
            if (!rows.next())
                return std::nullopt;
            return SyncRecord{rows.text("state"),
                              rows.integer("server_revision"),
                              rows.optionalText("owner_id"),
                              rows.optionalText("workspace_id"),
                              rows.boolean("owned_by_current_user"),
                              rows.optionalText("last_error")};
        });
    }

    // No record gives nullopt, which compares unequal to every state name, so a missing record
    // cannot pass for one in an expected state.
    std::optional<std::string> state(LibraryEntityType type, const Uuid& id) {
        const auto found = record(type, id);
        return found ? std::optional(found->state) : std::nullopt;
    }

    // Asks the store's own lookup, so the value is on the same scale as the times the store
    // compares and can be handed back to it as a local time.
    std::optional<double> itemUpdatedAt(LibraryEntityType type, const Uuid& id) {
        return storeCore(*store).read([&](ReadTransaction& transaction) {
            return StoreCore::localLibraryItemUpdatedAt(transaction, type, id);
        });
    }

    // A deleted item whose row is kept as a tombstone still exists by this measure; only a row
    // that is gone does not.
    bool itemExists(LibraryEntityType type, const Uuid& id) { return itemUpdatedAt(type, id).has_value(); }

    // The scope column of a dictionary entry or snippet.
    std::string itemScope(LibraryEntityType type, const Uuid& id) {
        return storeCore(*store).read([&](ReadTransaction& transaction) {
            auto rows = transaction.query(type == LibraryEntityType::snippet
                                              ? "SELECT scope FROM snippets WHERE id = ?"
                                              : "SELECT scope FROM dictionary_entries WHERE id = ?",
                                          id);
            return rows.next() ? rows.text("scope") : std::string("(none)");
        });
    }

    // The owned flag sets three things together: the owner, the ownership mark and the scope. A
    // teammate's row is therefore shared, and the user's own is personal.
    static LibrarySyncRow entryRow(const Uuid& id, std::int64_t revision, std::string replacement = "Tolvane",
                                   bool owned = true, const Uuid& workspace = personalWorkspace) {
        LibrarySyncRow row;
        row.entityType = LibraryEntityType::dictionaryEntry;
        row.entityID = id;
        row.workspaceID = workspace;
        row.ownerID = owned ? accountID : teammateID;
        row.ownedByCurrentUser = owned;
        row.scope = owned ? LibraryScope::personal : LibraryScope::shared;
        row.revision = revision;
        row.createdAt = syncEpoch - std::chrono::hours(1);
        // One minute before the clock's start, so the row is older than any item saved by putItem.
        // When such a row replaces local text, it cannot be because its time was newer.
        row.updatedAt = syncEpoch - std::chrono::minutes(1);
        row.payload.trigger = "tolvane";
        row.payload.replacement = std::move(replacement);
        return row;
    }

    // localID and serviceID are the same when both sides changed one item, and differ when the
    // service keeps the clashing item under another identifier. An empty `current` means that the
    // conflict carries no service row.
    static LibrarySyncConflict conflictFor(const Uuid& localID, const Uuid& serviceID,
                                           std::int64_t currentRevision,
                                           std::optional<LibrarySyncRow> current) {
        LibrarySyncConflict conflict;
        conflict.id = Uuid::random();
        conflict.entityType = LibraryEntityType::dictionaryEntry;
        conflict.entityID = serviceID;
        conflict.localEntityID = localID;
        // Matches the revision that the tests usually give a synced record, so the local side
        // appears to have started from revision 1.
        conflict.expectedRevision = 1;
        conflict.currentRevision = currentRevision;
        conflict.current = std::move(current);
        conflict.proposed.mutationID = Uuid::random();
        conflict.proposed.entityID = localID;
        conflict.proposed.payload = {"tolvane", "Tolvane (mine)", std::nullopt, std::nullopt};
        conflict.createdAt = syncEpoch;
        return conflict;
    }

    // Seals and records one conflict in a write of its own, as the coordinator does.
    bool recordConflict(const LibrarySyncConflict& conflict, std::optional<double> localUpdatedAt) {
        const Bytes sealed = store->library().sealLibraryConflict(conflict);
        // Only a conflict with a service row can have a profile to seal, and the result stays
        // empty when that row carries none.
        const auto profile =
            conflict.current ? store->library().sealWritingProfilePayload(*conflict.current) : std::nullopt;
        return store->library().recordLibraryConflict(conflict, localUpdatedAt, sealed, profile);
    }

    // Returns true if the row was written and false if the store kept its own version. A row
    // lacking the payload its type needs throws instead.
    bool applyRow(const LibrarySyncRow& row) {
        const auto profile = store->library().sealWritingProfilePayload(row);
        return store->library().applySnapshotRow(row, profile);
    }
};

} // namespace tolvane::testing
