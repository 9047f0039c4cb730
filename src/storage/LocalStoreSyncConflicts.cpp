/*
 * Keeps sync conflicts as sealed rows and settles them against what the service returns. A
 * conflict is sealed first and then recorded within a caller's transaction, which marks its item
 * 'conflict'; a later resolution or a newer list of reported conflicts removes it. Item times and
 * record states are checked again inside each write, so an edit made in the meantime is not
 * overwritten. Opening stored conflicts and sealing profiles from the service happen outside the
 * transactions.
 */
#include <map>
#include <unordered_set>

#include "storage/LibrarySyncTables.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

using librarysync::isLocalChangeState;
using librarysync::recordKey;

namespace {

// Sealing and opening must name the same purpose, or conflicts already stored could no longer be
// opened.
constexpr auto transcriptKey = CryptoVault::KeyPurpose::transcript;

// A stored conflict as its row holds it, before it is opened.
struct StoredConflictRow {
    std::optional<std::string> id;
    std::optional<std::string> entityType;
    std::optional<std::string> localEntityID;
    std::optional<Bytes> payload;
};

// A stored conflict that cannot be opened or decoded: what is needed to remove it and let its
// item be pushed again.
struct UnreadableConflict {
    // The id is needed to remove the conflict row, the other two together to find its item's
    // record; either part may be absent without hindering the other.
    std::optional<std::string> id;
    std::optional<std::string> entityType;
    std::optional<std::string> localEntityID;
};

struct StoredConflicts {
    std::vector<LibrarySyncConflict> readable;
    std::vector<UnreadableConflict> unreadable;
};

// A column of a damaged row reads as absent rather than ending the whole listing.
template <class F> auto lenient(F readColumn) -> decltype(readColumn()) {
    try {
        return readColumn();
    } catch (const DecodingError&) {
        // The return type is that of readColumn, so the reader passed in must itself return an
        // optional.
        return std::nullopt;
    }
}

// Oldest first. Rows are opened after the read, so a secret-store prompt never holds a
// reader; a row that cannot be opened is logged and set aside instead of failing the list,
// since every later pass would otherwise fail on it too.
StoredConflicts readStoredConflicts(StoreCore& store) {
    // All rows are copied out here, so the read is over before the first payload is opened.
    const auto rows = store.read([](ReadTransaction& transaction) {
        std::vector<StoredConflictRow> stored;
        auto rows = transaction.query("SELECT * FROM library_sync_conflicts ORDER BY created_at ASC");
        while (rows.next()) {
            stored.push_back({lenient([&] { return rows.optionalText("id"); }),
                              lenient([&] { return rows.optionalText("entity_type"); }),
                              lenient([&] { return rows.optionalText("local_entity_id"); }),
                              lenient([&] { return rows.optionalBlob("payload_ciphertext"); })});
        }
        return stored;
    });

    StoredConflicts conflicts;
    for (const auto& row : rows) {
        // A missing payload is thrown as a decoding error, so it takes the same path as one that
        // fails to open or parse.
        try {
            if (!row.payload)
                throw DecodingError("The stored conflict has no readable payload.");
            const Bytes plaintext = store.vault().open(*row.payload, transcriptKey);
            conflicts.readable.push_back(
                json::decodeFromString<LibrarySyncConflict>(asText(plaintext), StoreCore::jsonOptions));
        } catch (const std::exception& error) {
            // Only damage to this one row may be set aside; other failures leave the loop, so they
            // do not cause a sound conflict to be discarded later as unreadable.
            storeinternal::rethrowUnlessRowDamage();
            StoreCore::logger().error("Skipping one unreadable library conflict " + row.id.value_or("") +
                                      ": " + userMessageOf(error));
            conflicts.unreadable.push_back({row.id, row.entityType, row.localEntityID});
        }
    }
    return conflicts;
}

} // namespace

// Returns false, writing nothing, when the item holds a local change; an item with no record is
// written as new. A style row needs its sealed profile, because the write throws without one.
bool StoreCore::applySnapshotRow(WriteTransaction& transaction, const LibrarySyncRow& row,
                                 const std::optional<Bytes>& sealedProfile) {
    const auto state = syncRecordState(transaction, row.entityType, row.entityID);
    if (state && isLocalChangeState(*state))
        return false;
    writeSyncedLibraryRow(transaction, row, sealedProfile);
    return true;
}

// Uses the same JSON options and key purpose as readStoredConflicts, which has to reverse both
// steps.
Bytes StoreCore::sealLibraryConflict(const LibrarySyncConflict& conflict) const {
    return vault_.seal(json::encodeToString(conflict, jsonOptions), transcriptKey);
}

// Returns false when the conflict is out of date or the item's state rules it out, and then writes
// nothing. An empty localUpdatedAt means there is no item time to compare, so revisions are
// compared instead and a pending item is left alone.
bool StoreCore::recordLibraryConflict(WriteTransaction& transaction, const LibrarySyncConflict& conflict,
                                      std::optional<double> localUpdatedAt,
                                      std::span<const std::uint8_t> sealedConflict,
                                      const std::optional<Bytes>& sealedCurrentProfile) {
    const auto state = syncRecordState(transaction, conflict.entityType, conflict.localEntityID);
    // These two states are left as they are; a conflict must not pull such an item back into
    // syncing.
    if (state && (*state == "rejected" || *state == "local-only"))
        return false;

    if (!localUpdatedAt) {
        // Both ids are looked up because the service's item may differ from the local one. With a
        // synced record at revision 5, a conflict reporting revision 4 is stale and dropped, while
        // one reporting 5 goes on.
        auto rows = transaction.query("SELECT max(server_revision) FROM library_sync_records\n"
                                      "WHERE entity_type = ?\n"
                                      "  AND entity_id IN (?, ?)\n"
                                      "  AND state = 'synced'",
                                      conflict.entityType, conflict.localEntityID, conflict.entityID);
        if (rows.next()) {
            // An aggregate without matching rows still returns one row holding NULL, so with
            // nothing synced the conflict passes this check.
            const auto newest = rows.optionalInteger("max(server_revision)");
            if (newest && conflict.currentRevision < *newest)
                return false;
        }
    }

    if (state && *state == "pending") {
        if (!localUpdatedAt)
            return false;
        const auto updatedAt =
            localLibraryItemUpdatedAt(transaction, conflict.entityType, conflict.localEntityID);
        // A different time means the item was edited after the caller noted it, and a missing item
        // has no time at all. Either way the pending change stays.
        if (!updatedAt || *updatedAt != *localUpdatedAt)
            return false;
    }

    insertLibraryConflictRow(transaction, conflict, sealedConflict);
    if (conflict.current) {
        const auto& current = *conflict.current;
        const auto currentState = syncRecordState(transaction, current.entityType, current.entityID);
        // The service's version may replace its local counterpart only where no local change would
        // be lost.
        if (!currentState || !isLocalChangeState(*currentState))
            writeSyncedLibraryRow(transaction, current, sealedCurrentProfile);
    }
    // Must come after the write above, which sets 'synced' and could concern this same item.
    // Without a record this matches nothing; the settling methods treat a missing record as still
    // in conflict.
    transaction.execute("UPDATE library_sync_records\n"
                        "SET state = 'conflict', last_error = NULL, updated_at = ?\n"
                        "WHERE entity_type = ? AND entity_id = ?",
                        now(), conflict.entityType, conflict.localEntityID);
    return true;
}

void StoreCore::insertLibraryConflictRow(WriteTransaction& transaction, const LibrarySyncConflict& conflict,
                                         std::span<const std::uint8_t> sealedConflict) {
    // Type and local id are stored outside the sealed payload, so the item can still be found when
    // the payload cannot be opened.
    transaction.execute("INSERT OR REPLACE INTO library_sync_conflicts\n"
                        "(id, entity_type, local_entity_id, created_at, payload_ciphertext)\n"
                        "VALUES (?, ?, ?, ?, ?)",
                        conflict.id, conflict.entityType, conflict.localEntityID, conflict.createdAt,
                        sealedConflict);
}

// Expects a complete snapshot: any synced record missing from rows is acted on, so an empty list
// would affect them all. Returns how many items were detached and kept, not how many were deleted.
std::int64_t StoreCore::detachItemsMissingFromSnapshot(const std::vector<LibrarySyncRow>& rows,
                                                       const std::set<Uuid>& workspaceIDs) {
    std::unordered_set<std::string> present;
    for (const auto& row : rows)
        present.insert(recordKey(row.entityType, row.entityID));
    // Detaching a writing profile reseals it inside the transaction.
    loadKeyBeforeWrite();

    return write([&](WriteTransaction& transaction) {
        struct Missing {
            librarysync::RecordIdentity identity;
            std::optional<Uuid> workspaceID;
            bool ownedByCurrentUser = true;
        };
        std::vector<Missing> missing;
        {
            // Only synced records are examined, so items with unsent changes, conflicts or
            // rejections are left alone. Matches are gathered first because the loop below changes
            // this same table.
            auto records =
                transaction.query("SELECT entity_type, entity_id, workspace_id, owned_by_current_user\n"
                                  "FROM library_sync_records\n"
                                  "WHERE state = 'synced'");
            while (records.next()) {
                try {
                    const std::string type = records.text("entity_type");
                    const std::string id = records.text("entity_id");
                    // Stored text is matched against keys built from typed values, so both forms
                    // of recordKey must agree, or items that are present would be deleted as
                    // missing.
                    if (present.contains(recordKey(type, id)))
                        continue;
                    const auto identity = librarysync::recordIdentity(type, id);
                    if (!identity)
                        continue;
                    std::optional<Uuid> workspace;
                    if (const auto text = records.optionalText("workspace_id"))
                        workspace = Uuid::parse(*text);
                    missing.push_back({*identity, workspace, records.boolean("owned_by_current_user")});
                } catch (const DecodingError&) {
                    // Passed over like a malformed type or identifier.
                }
            }
        }

        std::int64_t detached = 0;
        const Date now = this->now();
        for (const auto& item : missing) {
            // An own item is kept only if its workspace has vanished as well. If it belongs to
            // workspace W and workspaceIDs holds only V, it is detached; if W is still listed, the
            // item alone is gone and is deleted here too. Items of other owners, or without a
            // workspace, are deleted.
            if (item.ownedByCurrentUser && item.workspaceID && !workspaceIDs.contains(*item.workspaceID)) {
                // The error text stored here explains the detachment, and
                // personalizeLocalOnlyLibraryItems takes care to keep it.
                transaction.execute("UPDATE library_sync_records\n"
                                    "SET server_revision = 0,\n"
                                    "    owner_id = NULL,\n"
                                    "    workspace_id = NULL,\n"
                                    "    owned_by_current_user = 1,\n"
                                    "    state = 'local-only',\n"
                                    "    last_error = ?,\n"
                                    "    updated_at = ?\n"
                                    "WHERE entity_type = ? AND entity_id = ?",
                                    sharedWorkspaceUnavailable, now, item.identity.type, item.identity.id);
                ++detached;
                makeLibraryItemPersonal(transaction, item.identity.type, item.identity.id);
            } else {
                deleteLocalLibraryItem(transaction, item.identity.type, item.identity.id);
            }
        }
        return detached;
    });
}

// Settles stored conflicts that the service no longer reports: those whose id is missing from
// reportedIDs are brought in line with rows and removed. Unreadable ones are cleared whether
// reported or not.
void StoreCore::storeLibraryConflicts(const std::set<Uuid>& reportedIDs,
                                      const std::vector<LibrarySyncRow>& rows) {
    const StoredConflicts stored = readStoredConflicts(*this);
    std::vector<LibrarySyncConflict> settled;
    for (const auto& conflict : stored.readable)
        if (!reportedIDs.contains(conflict.id))
            settled.push_back(conflict);
    if (settled.empty() && stored.unreadable.empty())
        return;

    // The map points into rows, which outlives it. Profiles are sealed here, before the write
    // starts.
    std::map<std::string, std::pair<const LibrarySyncRow*, std::optional<Bytes>>> byKey;
    for (const auto& row : rows)
        byKey[recordKey(row.entityType, row.entityID)] = {&row, sealWritingProfilePayload(row)};

    write([&](WriteTransaction& transaction) {
        for (const auto& conflict : settled) {
            const auto state = syncRecordState(transaction, conflict.entityType, conflict.localEntityID);
            // Any other state means the item has moved on since the conflict was stored, so its
            // content must not be replaced or deleted.
            const bool stillInConflict = !state || *state == "conflict";
            const auto found = byKey.find(recordKey(conflict.entityType, conflict.entityID));
            // The service no longer has the item, so the local copy goes too, provided it is still
            // in conflict.
            if (found == byKey.end()) {
                if (stillInConflict)
                    deleteLocalLibraryItem(transaction, conflict.entityType, conflict.localEntityID);
            } else {
                const auto& [row, sealedProfile] = found->second;
                // The service's item has another id than the local one. With local item A and
                // service item B, B is written unless it has local changes of its own, and A is
                // deleted as its duplicate.
                if (row->entityID != conflict.localEntityID) {
                    const auto rowState = syncRecordState(transaction, row->entityType, row->entityID);
                    if (!rowState || !isLocalChangeState(*rowState))
                        writeSyncedLibraryRow(transaction, *row, sealedProfile);
                    if (stillInConflict)
                        deleteLocalLibraryItem(transaction, conflict.entityType, conflict.localEntityID);
                } else if (stillInConflict) {
                    writeSyncedLibraryRow(transaction, *row, sealedProfile);
                }
            }
            // Removed even when the item was left alone; otherwise the conflict would be settled
            // again on each pass.
            transaction.execute("DELETE FROM library_sync_conflicts WHERE id = ?", conflict.id);
        }

        // Nothing can be learnt from an unreadable conflict; its item goes back to pending so
        // the next pass pushes it again and the service reports a fresh conflict if one remains.
        for (const auto& conflict : stored.unreadable) {
            if (conflict.id)
                transaction.execute("DELETE FROM library_sync_conflicts WHERE id = ?", *conflict.id);
            // The state test in the update keeps an item that has since left the conflict from
            // being made pending.
            if (conflict.entityType && conflict.localEntityID)
                transaction.execute("UPDATE library_sync_records\n"
                                    "SET state = 'pending', last_error = NULL, updated_at = ?\n"
                                    "WHERE entity_type = ? AND entity_id = ? AND state = 'conflict'",
                                    now(), *conflict.entityType, *conflict.localEntityID);
        }
    });
}

// Unreadable conflicts are logged but not returned; they stay stored until storeLibraryConflicts
// clears them.
std::vector<LibrarySyncConflict> StoreCore::libraryConflicts() {
    return readStoredConflicts(*this).readable;
}

// Gives the time that recordLibraryConflict and applyConflictResolution compare against, so it
// should be taken before the exchange with the service.
std::optional<double> StoreCore::libraryConflictLocalUpdatedAt(const LibrarySyncConflict& conflict) {
    return read([&](ReadTransaction& transaction) {
        return localLibraryItemUpdatedAt(transaction, conflict.entityType, conflict.localEntityID);
    });
}

// Applies the service's answer to one conflict. The local item is replaced or deleted only if its
// time still equals localUpdatedAt and its record is still in conflict.
void StoreCore::applyConflictResolution(const LibraryConflictResolutionResponse& response,
                                        const LibrarySyncConflict& conflict,
                                        std::optional<double> localUpdatedAt) {
    const std::optional<Bytes> sealedProfile =
        response.row ? sealWritingProfilePayload(*response.row) : std::optional<Bytes>();

    write([&](WriteTransaction& transaction) {
        // Time and state are both read before any write, since writing the row would change them.
        const auto updatedAt =
            localLibraryItemUpdatedAt(transaction, conflict.entityType, conflict.localEntityID);
        const auto state = syncRecordState(transaction, conflict.entityType, conflict.localEntityID);
        // Two empty values compare equal, so an item that was absent then and is absent now counts
        // as unchanged.
        const bool unchanged = updatedAt == localUpdatedAt;
        const bool stillInConflict = unchanged && (!state || *state == "conflict");

        if (const auto& row = response.row) {
            if (row->entityID == conflict.localEntityID) {
                if (stillInConflict)
                    writeSyncedLibraryRow(transaction, *row, sealedProfile);
            } else {
                // The answer concerns a different item, so that item's own state decides whether
                // it may be overwritten.
                const auto rowState = syncRecordState(transaction, row->entityType, row->entityID);
                if (!rowState || !isLocalChangeState(*rowState))
                    writeSyncedLibraryRow(transaction, *row, sealedProfile);
            }
        }
        if (const auto& discarded = response.discardedLocalEntityID) {
            // If the discarded id is also the returned row's id, deleting it would remove what was
            // just written.
            const bool keptByRow = response.row && response.row->entityID == *discarded;
            if (!keptByRow && *discarded == conflict.localEntityID && stillInConflict)
                deleteLocalLibraryItem(transaction, conflict.entityType, *discarded);
        }
        transaction.execute("DELETE FROM library_sync_conflicts WHERE id = ?", conflict.id);
    });
}

} // namespace tolvane
