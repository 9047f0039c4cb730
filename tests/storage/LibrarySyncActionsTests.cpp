/*
 * Exercises what a user can do with a synced library: ask who owns an item, retry refused changes
 * or keep them local, remove the synced library, and unlink it. Tests create items and write sync
 * records directly in the wanted state, run an action, then compare items, records and
 * preferences. The state, owner and server revision in a record shape what happens to its item.
 * Where an account must be linked, prepareLibrarySync runs first; two tests call it again
 * afterwards to see what would be sent next.
 */
#include "LibrarySyncFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr auto entry = LibraryEntityType::dictionaryEntry;
// Passed as the error text of detached local-only records, which the actions must leave exactly as
// they are.
const std::string marker(LibraryStore::sharedWorkspaceUnavailable);

class LibrarySyncActionsTest : public LibrarySyncTest {
protected:
    // Every record and its columns as text, to see that nothing at all changed.
    std::string recordsDump() {
        // Joining a null with || makes the whole SQL result null, hence the coalesce around
        // columns that may be empty. The fixed order lets two dumps be compared as plain strings.
        return storeCore(*store).read([](ReadTransaction& transaction) {
            std::string dump;
            auto rows = transaction.query("SELECT entity_type || entity_id || server_revision || "
                                          "coalesce(owner_id, '-') || coalesce(workspace_id, '-') || "
                                          "owned_by_current_user || state || coalesce(last_error, '-') || "
                                          "updated_at AS line FROM library_sync_records ORDER BY entity_id");
            while (rows.next())
                dump += rows.text("line") + "\n";
            return dump;
        });
    }

    // Makes the item without a sync record, which is a case of its own; tests that need a record
    // add one.
    Uuid item(LibraryScope scope = LibraryScope::personal) {
        const Uuid id = Uuid::random();
        putItem(entry, id, "t", "r", scope);
        return id;
    }
};

TEST_F(LibrarySyncActionsTest, OwnershipComesFromTheRecord) {
    const Uuid unrecorded = item(), own = item(), teammates = item(LibraryScope::shared);
    putRecord(entry, own, "synced", 1, accountID, personalWorkspace, true);
    putRecord(entry, teammates, "synced", 1, teammateID, teamWorkspace, false);
    // An item with no record has not been synced and counts as the user's own.
    EXPECT_TRUE(store->library().isLibraryItemOwnedByCurrentUser(entry, unrecorded));
    EXPECT_TRUE(store->library().isLibraryItemOwnedByCurrentUser(entry, own));
    EXPECT_FALSE(store->library().isLibraryItemOwnedByCurrentUser(entry, teammates));
}

TEST_F(LibrarySyncActionsTest, RetryMakesRefusedChangesPendingAndNothingElse) {
    putRecord(entry, item(), "synced", 1, accountID, personalWorkspace);
    putRecord(entry, item(), "local-only", 0, std::nullopt, std::nullopt, true, marker);
    const std::string before = recordsDump();
    // The dump includes updated_at. Without moving the clock, a needless rewrite of a record could
    // leave the same time and go unnoticed.
    clock->advance(std::chrono::seconds(5));
    store->library().retryRejectedLibraryChanges();
    EXPECT_EQ(recordsDump(), before);

    const Uuid refused = item();
    putRecord(entry, refused, "rejected", 2, accountID, personalWorkspace, true, "Too long");
    store->library().retryRejectedLibraryChanges();
    // The state changes while server revision 2 stays, so the retry still builds on what the
    // server last gave.
    EXPECT_EQ(record(entry, refused), ownRecord("pending", 2));
}

TEST_F(LibrarySyncActionsTest, KeepingARefusedChangeLocalMakesItPersonalAndUnsent) {
    store->library().prepareLibrarySync(accountID);
    const Uuid refused = item(LibraryScope::shared);
    putRecord(entry, refused, "rejected", 4, accountID, teamWorkspace, true, "Not allowed");

    store->library().keepRejectedLibraryChangesLocal();

    EXPECT_EQ(itemScope(entry, refused), "personal");
    // The expected record carries no marker, unlike that of a detached item.
    EXPECT_EQ(record(entry, refused), localRecord("local-only"));
    // Preparing again gives sync a chance to queue the item; the empty batch shows that the choice
    // to keep it local lasts.
    store->library().prepareLibrarySync(accountID);
    EXPECT_TRUE(store->library().pendingLibraryMutations(100).empty());
    EXPECT_EQ(store->library().rejectedLibraryChangeCount(), 0);
}

TEST_F(LibrarySyncActionsTest, RemovingTheSyncedLibraryKeepsOnlyWhatNeverLeftThisMachine) {
    store->library().prepareLibrarySync(accountID);
    // Read beforehand, because the device id must survive the removal while the account link and
    // the starter profile preferences are cleared.
    const auto device = store->profiles().preferenceUUID(LibraryStore::libraryDevicePreference);
    store->profiles().setPreference(LibraryStore::starterProfilesSeededPreference, true);
    store->profiles().setPreference(LibraryStore::starterProfilesCatalogVersionPreference, asBytes("2"));

    const Uuid detached = item(), synced = item(), teammates = item(LibraryScope::shared), refused = item(),
               pushedBefore = item(), neverPushed = item(LibraryScope::shared);
    putRecord(entry, detached, "local-only", 0, std::nullopt, std::nullopt, true, marker);
    putRecord(entry, synced, "synced", 3, accountID, personalWorkspace);
    putRecord(entry, teammates, "synced", 3, teammateID, teamWorkspace, false);
    // Refused at server revision 0, so the server never accepted it, yet it is removed with the
    // rest; only the pending state has an exception for unsent items.
    putRecord(entry, refused, "rejected", 0, std::nullopt, std::nullopt, true, "Too long");
    // Pending like neverPushed, but with server revision 3: this one is removed, while the item
    // that was never sent stays.
    putRecord(entry, pushedBefore, "pending", 3, accountID, personalWorkspace);
    // Marked through the library instead of putRecord, so the record is the one the store itself
    // writes for an unsent item.
    store->library().markLibraryItemPending(entry, neverPushed);
    ASSERT_TRUE(recordConflict(conflictFor(synced, synced, 4, std::nullopt), std::nullopt));

    store->library().removeSyncedLibrary();

    EXPECT_TRUE(itemExists(entry, detached));
    EXPECT_EQ(record(entry, detached), localRecord("local-only", marker));
    for (const auto& gone : {synced, teammates, refused, pushedBefore}) {
        EXPECT_FALSE(itemExists(entry, gone));
        EXPECT_FALSE(record(entry, gone));
    }
    EXPECT_TRUE(itemExists(entry, neverPushed));
    // It started as shared; with the account gone it falls back to personal, and losing its record
    // lets the next account take it up.
    EXPECT_EQ(itemScope(entry, neverPushed), "personal");
    EXPECT_FALSE(record(entry, neverPushed));
    EXPECT_EQ(count("SELECT count(*) FROM library_sync_conflicts"), 0);
    EXPECT_FALSE(store->profiles().preferenceData(LibraryStore::libraryAccountPreference));
    EXPECT_FALSE(store->profiles().preferenceData(LibraryStore::starterProfilesSeededPreference));
    EXPECT_FALSE(store->profiles().preferenceData(LibraryStore::starterProfilesCatalogVersionPreference));
    EXPECT_EQ(store->profiles().preferenceUUID(LibraryStore::libraryDevicePreference), device);

    // The next account links without complaint and picks up the item made here.
    store->library().prepareLibrarySync(otherAccountID);
    const auto batch = store->library().pendingLibraryMutations(100);
    // Guards the access to the first element. One entry also shows that the detached item, though
    // still stored, is held back by its local-only record.
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].mutation.entityID, neverPushed);
    EXPECT_EQ(batch[0].mutation.scope, LibraryScope::personal);
}

TEST_F(LibrarySyncActionsTest, UnlinkingAfterAccountDeletionKeepsTheUsersOwnItems) {
    store->library().prepareLibrarySync(accountID);
    const Uuid own = item(), teammates = item(LibraryScope::shared), detached = item();
    putRecord(entry, own, "synced", 3, accountID, personalWorkspace);
    putRecord(entry, teammates, "synced", 3, teammateID, teamWorkspace, false);
    putRecord(entry, detached, "local-only", 0, std::nullopt, std::nullopt, true, marker);

    store->library().unlinkLibraryKeepingOwnItems();

    // The same synced state at revision 3 leads to deletion in removeSyncedLibrary; here the item
    // stays and just its record goes, while the teammate's item goes entirely.
    EXPECT_TRUE(itemExists(entry, own));
    EXPECT_FALSE(record(entry, own));
    EXPECT_FALSE(itemExists(entry, teammates));
    EXPECT_FALSE(record(entry, teammates));
    EXPECT_EQ(record(entry, detached), localRecord("local-only", marker));
    EXPECT_FALSE(store->profiles().preferenceData(LibraryStore::libraryAccountPreference));
}

} // namespace
