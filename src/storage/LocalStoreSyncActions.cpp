/*
 * Ends or changes the library's link to a sync account by rewriting item rows and their entries in
 * library_sync_records. Rejected changes either go back to pending or become local-only; the two
 * unlinking methods delete items, the account's preferences and stored conflicts. Order matters
 * there: items are deleted while their records still exist, because the deletes choose items
 * through those records, and the records themselves go last. Records in state 'local-only' outlive
 * both kinds of unlinking.
 */
#include "storage/LibrarySyncTables.h"
#include "storage/StoreCore.h"

namespace tolvane {

namespace {

// Removes, per entity type, the items the condition's sub-select names; soft-deleted rows too.
void deleteLinkedItems(WriteTransaction& transaction, std::string_view condition) {
    for (const LibraryEntityType type : allCases<LibraryEntityType>()) {
        // The condition follows the table name directly, so it must begin with white space, as the
        // callers' leading line break does.
        const std::string sql =
            "DELETE FROM " + std::string(librarysync::itemTable(type)) + std::string(condition);
        // The type picks the table and also fills the condition's one placeholder, so a condition
        // must hold exactly one, for entity_type.
        transaction.execute(sql, type);
    }
}

} // namespace

bool StoreCore::isLibraryItemOwnedByCurrentUser(LibraryEntityType type, const Uuid& id) {
    return read([&](ReadTransaction& transaction) {
        auto rows = transaction.query("SELECT owned_by_current_user FROM library_sync_records\n"
                                      "WHERE entity_type = ? AND entity_id = ?",
                                      type, id);
        // An item without a sync record counts as the user's own.
        if (!rows.next())
            return true;
        return rows.boolean("owned_by_current_user");
    });
}

void StoreCore::retryRejectedLibraryChanges() {
    const Date now = this->now();
    write([&](WriteTransaction& transaction) {
        // Only the record's updated_at moves, not the item's, so a retry does not look like an
        // edit where item times are compared.
        transaction.execute("UPDATE library_sync_records\n"
                            "SET state = 'pending', last_error = NULL, updated_at = ?\n"
                            "WHERE state = 'rejected'",
                            now);
    });
}

void StoreCore::keepRejectedLibraryChangesLocal() {
    const Date now = this->now();
    // Personalizing can open and reseal writing profiles inside the transaction, so the key is
    // loaded ahead of it.
    loadKeyBeforeWrite();
    write([&](WriteTransaction& transaction) {
        transaction.execute("UPDATE library_sync_records\n"
                            "SET state = 'local-only', last_error = NULL, updated_at = ?\n"
                            "WHERE state = 'rejected'",
                            now);
        // Has to follow the update, since it finds its items by the 'local-only' state just set;
        // earlier local-only items are covered again.
        personalizeLocalOnlyLibraryItems(transaction);
    });
}

// Local-only items stay with their records, never-pushed ones stay without, and other recorded
// items are deleted. For example, a pending record at revision 0 with no owner keeps its item,
// while a pending one at revision 3 loses it.
void StoreCore::removeSyncedLibrary() {
    loadKeyBeforeWrite();
    write([&](WriteTransaction& transaction) {
        // Items made here and never acknowledged by any account belong to no library but this
        // machine's: they stay, as personal items without a record, and the next link backfills them.
        std::vector<librarysync::RecordIdentity> neverPushed;
        {
            auto rows =
                transaction.query("SELECT entity_type, entity_id FROM library_sync_records\n"
                                  "WHERE state = 'pending' AND server_revision = 0 AND owner_id IS NULL");
            while (rows.next()) {
                try {
                    if (const auto identity =
                            librarysync::recordIdentity(rows.text("entity_type"), rows.text("entity_id")))
                        neverPushed.push_back(*identity);
                } catch (const DecodingError&) {
                    // Its item is kept all the same; only making it personal is passed over.
                }
            }
        }

        // The excluded case must match the query above, or an item gathered in neverPushed would
        // be deleted here.
        deleteLinkedItems(transaction, "\n"
                                       "WHERE id IN (\n"
                                       "    SELECT entity_id FROM library_sync_records\n"
                                       "    WHERE entity_type = ? AND state != 'local-only'\n"
                                       "        AND NOT (state = 'pending' AND server_revision = 0\n"
                                       "            AND owner_id IS NULL)\n"
                                       ")");
        transaction.execute("DELETE FROM preferences WHERE key = 'library-sync-account-id'");
        transaction.execute("DELETE FROM preferences WHERE key = ?", starterProfilesSeededPreference);
        transaction.execute("DELETE FROM preferences WHERE key = ?", starterProfilesCatalogVersionPreference);
        transaction.execute("DELETE FROM library_sync_conflicts");
        // These records are still 'pending', so the local-only pass below would not reach their
        // items.
        for (const auto& item : neverPushed)
            makeLibraryItemPersonal(transaction, item.type, item.id);
        personalizeLocalOnlyLibraryItems(transaction);
        transaction.execute("DELETE FROM library_sync_records WHERE state != 'local-only'");
    });
}

// Chooses by ownership instead of state: items recorded as someone else's are deleted, while the
// user's own stay even if they were synced.
void StoreCore::unlinkLibraryKeepingOwnItems() {
    loadKeyBeforeWrite();
    write([&](WriteTransaction& transaction) {
        deleteLinkedItems(transaction, "\n"
                                       "WHERE id IN (\n"
                                       "    SELECT entity_id FROM library_sync_records\n"
                                       "    WHERE entity_type = ? AND owned_by_current_user = 0\n"
                                       ")");
        transaction.execute("DELETE FROM preferences WHERE key = 'library-sync-account-id'");
        transaction.execute("DELETE FROM preferences WHERE key = ?", starterProfilesSeededPreference);
        transaction.execute("DELETE FROM preferences WHERE key = ?", starterProfilesCatalogVersionPreference);
        transaction.execute("DELETE FROM library_sync_conflicts");
        personalizeLocalOnlyLibraryItems(transaction);
        transaction.execute("DELETE FROM library_sync_records WHERE state != 'local-only'");
    });
}

} // namespace tolvane
