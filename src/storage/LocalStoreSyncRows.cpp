/*
 * Writes rows from the service into the item tables and keeps library_sync_records in step with
 * them. Pushed changes are acknowledged by comparing the item's present time with the time noted
 * when the push was prepared, so an edit made in between stays pending. Nothing here starts a
 * transaction: the methods that touch the database work in the caller's, so several steps can be
 * combined in one. Writing profiles differ from the other types because their content, scope
 * included, sits in a sealed payload.
 */
#include "storage/LibrarySyncTables.h"
#include "storage/StorageError.h"
#include "storage/StoreCore.h"
#include "storage/StoreInternals.h"

namespace tolvane {

using librarysync::isLocalChangeState;
using librarysync::itemTable;

namespace {

// Keeps a local change pending while adopting the service's revision, owner and workspace.
void upsertPendingRecord(WriteTransaction& transaction, LibraryEntityType type, const Uuid& id,
                         std::int64_t revision, const Uuid& ownerID, const Uuid& workspaceID, Date now) {
    // Touches only the record, so the newer local content stays in its item table. A missing
    // record is created with the same values an existing one would receive.
    transaction.execute("INSERT INTO library_sync_records (\n"
                        "    entity_type, entity_id, server_revision, owner_id,\n"
                        "    workspace_id, owned_by_current_user, state,\n"
                        "    last_error, updated_at\n"
                        ") VALUES (?, ?, ?, ?, ?, 1, 'pending', NULL, ?)\n"
                        "ON CONFLICT(entity_type, entity_id) DO UPDATE SET\n"
                        "    server_revision = excluded.server_revision,\n"
                        "    owner_id = excluded.owner_id,\n"
                        "    workspace_id = excluded.workspace_id,\n"
                        "    owned_by_current_user = 1,\n"
                        "    state = 'pending',\n"
                        "    last_error = NULL,\n"
                        "    updated_at = excluded.updated_at",
                        type, id, revision, ownerID, workspaceID, now);
}

} // namespace

// Seals outside any transaction, so callers can do it before they start writing. Returns nothing
// for other entity types and for a style without a profile payload; writeSyncedLibraryRow refuses
// a style in the latter case.
std::optional<Bytes> StoreCore::sealWritingProfilePayload(const LibrarySyncRow& row) const {
    if (row.entityType != LibraryEntityType::style || !row.payload.profile)
        return std::nullopt;
    const LibraryProfilePayload& payload = *row.payload.profile;
    WritingProfile profile;
    profile.id = row.entityID;
    // Only the id is filled in at this point, so the fallback template can depend on nothing else
    // from the row.
    profile.templateID = payload.templateID ? payload.templateID : profile.starterTemplateID();
    // Goes with the inference set updated in writeSyncedLibraryRow; both mark the template as
    // settled.
    profile.legacyTemplateInferenceCompleted = true;
    profile.name = payload.name;
    profile.purpose = payload.purpose;
    profile.category = payload.category;
    profile.scope = row.scope;
    profile.mode = payload.mode;
    profile.craftPlaybook = payload.craftPlaybook;
    profile.instructions = payload.instructions;
    profile.writingSample = payload.writingSample;
    profile.projectContext = payload.projectContext;
    profile.preferredLanguage = payload.preferredLanguage;
    profile.avoidedLanguage = payload.avoidedLanguage;
    profile.formality = payload.formality;
    profile.warmth = payload.warmth;
    profile.concision = payload.concision;
    profile.vividness = payload.vividness;
    profile.rhythm = payload.rhythm;
    profile.revision = row.revision;
    profile.createdAt = row.createdAt;
    profile.updatedAt = row.updatedAt;
    return sealWritingProfile(profile);
}

// Replaces the item and marks it synced without looking for local changes, so callers must check
// the record's state or the item's time first. Deletions from the service are stored as rows with
// deleted_at set. Missing content throws before anything is written for this row.
void StoreCore::writeSyncedLibraryRow(WriteTransaction& transaction, const LibrarySyncRow& row,
                                      const std::optional<Bytes>& sealedProfile) {
    const auto& payload = row.payload;
    switch (row.entityType) {
    case LibraryEntityType::dictionaryEntry:
        if (!payload.trigger || !payload.replacement)
            throw StorageError::fileReadCorrupt();
        // The item takes the service's updated_at, not the present time, and later comparisons for
        // local edits start from that value.
        transaction.execute("INSERT OR REPLACE INTO dictionary_entries\n"
                            "(id, trigger, replacement, scope, revision, updated_at, deleted_at)\n"
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            row.entityID, *payload.trigger, *payload.replacement, row.scope, row.revision,
                            row.updatedAt, row.deletedAt);
        break;
    case LibraryEntityType::snippet:
        if (!payload.trigger || !payload.content)
            throw StorageError::fileReadCorrupt();
        transaction.execute("INSERT OR REPLACE INTO snippets\n"
                            "(id, trigger, content, scope, revision, updated_at, deleted_at)\n"
                            "VALUES (?, ?, ?, ?, ?, ?, ?)",
                            row.entityID, *payload.trigger, *payload.content, row.scope, row.revision,
                            row.updatedAt, row.deletedAt);
        break;
    case LibraryEntityType::style: {
        if (!sealedProfile)
            throw StorageError::fileReadCorrupt();
        // This table has no scope column in the statement because the scope travels inside the
        // sealed profile.
        transaction.execute("INSERT OR REPLACE INTO writing_profiles\n"
                            "(id, updated_at, payload_ciphertext, deleted_at)\n"
                            "VALUES (?, ?, ?, ?)",
                            row.entityID, row.updatedAt, *sealedProfile, row.deletedAt);
        // A profile from the service carries its template already; the template pass must
        // not guess one for it later.
        std::set<Uuid> settled = templateInferenceSet(transaction);
        // The preference is rewritten only when the id is new to the set, so repeated syncs of the
        // same profile leave it alone.
        if (settled.insert(row.entityID).second) {
            // A std::set iterates in order, so the stored list comes out sorted.
            const std::vector<Uuid> sorted(settled.begin(), settled.end());
            const std::string value = json::encodeToString(sorted, jsonOptions);
            transaction.execute("INSERT OR REPLACE INTO preferences (key, value, updated_at)\n"
                                "VALUES (?, ?, ?)",
                                templateInferencePreference, asBytes(value), now());
        }
        break;
    }
    }
    // Replaces the whole record, so an earlier error, state, owner or revision does not linger.
    transaction.execute("INSERT OR REPLACE INTO library_sync_records (\n"
                        "    entity_type, entity_id, server_revision, owner_id,\n"
                        "    workspace_id, owned_by_current_user, state,\n"
                        "    last_error, updated_at\n"
                        ") VALUES (?, ?, ?, ?, ?, ?, 'synced', NULL, ?)",
                        row.entityType, row.entityID, row.revision, row.ownerID, row.workspaceID,
                        row.ownedByCurrentUser, now());
}

// Takes in the service's answer to one pushed change. If the push was prepared at item time 100
// and the item still reads 100, the answer is applied; if it now reads 105, the edit stays and the
// outcome is localChangePending.
LibraryAcknowledgementOutcome
StoreCore::acknowledgeLibraryMutation(WriteTransaction& transaction, const PreparedLibraryMutation& prepared,
                                      const LibrarySyncRow& row, const std::optional<Bytes>& sealedProfile) {
    const LibraryMutation& mutation = prepared.mutation;
    const auto updatedAt = localLibraryItemUpdatedAt(transaction, mutation.entityType, mutation.entityID);
    // With no item or no time there is nothing to compare, so nothing is written.
    if (!updatedAt)
        return LibraryAcknowledgementOutcome::localChangePending;
    const bool changed = *updatedAt != prepared.localUpdatedAt;
    const Date now = this->now();

    if (row.entityID == mutation.entityID) {
        // The row reflects the older push, so only its revision, owner and workspace are adopted
        // and the newer content waits for the next push.
        if (changed) {
            upsertPendingRecord(transaction, row.entityType, row.entityID, row.revision, row.ownerID,
                                row.workspaceID, now);
            return LibraryAcknowledgementOutcome::localChangePending;
        }
        writeSyncedLibraryRow(transaction, row, sealedProfile);
        return LibraryAcknowledgementOutcome::applied;
    }

    // The service filed the change under another item it already had.
    const auto state = syncRecordState(transaction, row.entityType, row.entityID);
    // The other item has an unsent edit of its own, so it keeps its content and stays pending on
    // the new revision.
    if (state && *state == "pending")
        upsertPendingRecord(transaction, row.entityType, row.entityID, row.revision, row.ownerID,
                            row.workspaceID, now);
    else if (!state || !isLocalChangeState(*state))
        writeSyncedLibraryRow(transaction, row, sealedProfile);

    // The service holds this content under the other id, so the local original would be a
    // duplicate.
    if (!changed) {
        deleteLocalLibraryItem(transaction, mutation.entityType, mutation.entityID);
        return LibraryAcknowledgementOutcome::applied;
    }
    // The edited original has no counterpart under its own id, so it starts again at revision 0.
    // If A was filed under B at revision 7, B gets 7 and A stays pending at 0.
    upsertPendingRecord(transaction, row.entityType, mutation.entityID, 0, row.ownerID, row.workspaceID, now);
    return LibraryAcknowledgementOutcome::localChangePending;
}

// Soft-deleted rows count as well, since deleted_at is not tested. A missing row and an empty time
// look the same to callers.
std::optional<double> StoreCore::localLibraryItemUpdatedAt(ReadTransaction& transaction,
                                                           LibraryEntityType type, const Uuid& id) {
    // A table name cannot be a bound parameter, so it is joined into the statement; the id is
    // still bound.
    auto rows =
        transaction.query("SELECT updated_at FROM " + std::string(itemTable(type)) + " WHERE id = ?", id);
    if (!rows.next())
        return std::nullopt;
    return rows.optionalReal("updated_at");
}

// An empty result normally means the item has no sync record, which callers read as free to
// overwrite.
std::optional<std::string> StoreCore::syncRecordState(ReadTransaction& transaction, LibraryEntityType type,
                                                      const Uuid& id) {
    auto rows = transaction.query("SELECT state FROM library_sync_records\n"
                                  "WHERE entity_type = ? AND entity_id = ?",
                                  type, id);
    if (!rows.next())
        return std::nullopt;
    return rows.optionalText("state");
}

// Removes item and record outright instead of setting deleted_at, so no pending deletion is left
// to push. A stored conflict for the item is not touched; callers remove it themselves.
void StoreCore::deleteLocalLibraryItem(WriteTransaction& transaction, LibraryEntityType type,
                                       const Uuid& id) {
    transaction.execute("DELETE FROM " + std::string(itemTable(type)) + " WHERE id = ?", id);
    transaction.execute("DELETE FROM library_sync_records WHERE entity_type = ? AND entity_id = ?", type, id);
}

// Leaves the item's updated_at alone, so a change of scope does not pass for an edit. Styles must
// be opened and resealed, which is why callers load the key before their transaction.
void StoreCore::makeLibraryItemPersonal(WriteTransaction& transaction, LibraryEntityType type,
                                        const Uuid& id) {
    switch (type) {
    case LibraryEntityType::dictionaryEntry:
        transaction.execute("UPDATE dictionary_entries SET scope = ? WHERE id = ?", LibraryScope::personal,
                            id);
        return;
    case LibraryEntityType::snippet:
        transaction.execute("UPDATE snippets SET scope = ? WHERE id = ?", LibraryScope::personal, id);
        return;
    case LibraryEntityType::style:
        break;
    }
    // The profile keeps whatever scope it has when it cannot be read; its record still moves.
    try {
        // The payload is copied out so the query ends before the same row is updated.
        std::optional<Bytes> sealed;
        {
            auto rows = transaction.query("SELECT payload_ciphertext FROM writing_profiles WHERE id = ?", id);
            if (!rows.next())
                return;
            sealed = rows.blob("payload_ciphertext");
        }
        WritingProfile profile = openWritingProfile(*sealed);
        profile.scope = LibraryScope::personal;
        const Bytes resealed = sealWritingProfile(profile);
        transaction.execute("UPDATE writing_profiles SET payload_ciphertext = ? WHERE id = ?", resealed, id);
    } catch (const std::exception& error) {
        // Damage to one profile is logged and the caller's transaction goes on; other failures
        // still reach the caller.
        storeinternal::rethrowUnlessRowDamage();
        logger().error("Could not make one unreadable local writing profile personal: " +
                       userMessageOf(error));
    }
}

// Works on every local-only record, not only those the caller has just changed, and running it
// again gives the same scope and ownership.
void StoreCore::personalizeLocalOnlyLibraryItems(WriteTransaction& transaction) {
    std::vector<librarysync::RecordIdentity> items;
    {
        auto rows = transaction.query("SELECT entity_type, entity_id\n"
                                      "FROM library_sync_records\n"
                                      "WHERE state = 'local-only'");
        while (rows.next()) {
            try {
                if (const auto identity =
                        librarysync::recordIdentity(rows.text("entity_type"), rows.text("entity_id")))
                    items.push_back(*identity);
            } catch (const DecodingError&) {
                // Passed over like any other malformed record; the update below still resets it.
            }
        }
    }
    // Items are changed after the query above has closed, from identities copied out of it.
    for (const auto& item : items)
        makeLibraryItemPersonal(transaction, item.type, item.id);
    // Clears the remaining ties to the service. The error survives only if it is the one
    // detachItemsMissingFromSnapshot sets; a NULL error matches no comparison and so stays NULL
    // through the ELSE branch.
    transaction.execute("UPDATE library_sync_records\n"
                        "SET server_revision = 0,\n"
                        "    owner_id = NULL,\n"
                        "    workspace_id = NULL,\n"
                        "    owned_by_current_user = 1,\n"
                        "    last_error = CASE\n"
                        "        WHEN last_error = ? THEN last_error\n"
                        "        ELSE NULL\n"
                        "    END,\n"
                        "    updated_at = ?\n"
                        "WHERE state = 'local-only'",
                        sharedWorkspaceUnavailable, now());
}

} // namespace tolvane
