/*
 * Checks how the local store settles disagreements between its own library items and the service's
 * rows. A test sets up items and sync records through the fixture, hands the store a snapshot row,
 * a conflict, a settlement or a resolution, then reads back item text, record state and stored
 * conflicts. Two things decide the outcomes: the state in the sync record, and whether the item's
 * update time still equals the one noted when the exchange began. The store's clock stands still,
 * so a test must call tick() before an edit that has to look later.
 */
#include "LibrarySyncFixture.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto entry = LibraryEntityType::dictionaryEntry;
constexpr auto style = LibraryEntityType::style;

class LibrarySyncConflictTest : public LibrarySyncTest {
protected:
    // The item text is "Local", so tests can tell it from a service row carrying "Cloud". An empty
    // recordState leaves the item without any sync record, which is a different case from a record
    // in some state.
    Uuid itemIn(std::optional<std::string> recordState, std::int64_t revision = 1) {
        const Uuid id = Uuid::random();
        putItem(entry, id, "tolvane", "Local");
        if (recordState)
            putRecord(entry, id, *recordState, revision, accountID, personalWorkspace);
        return id;
    }

    // A missing row gives "(none)", which matches none of the expected texts, so a deleted item
    // fails a text check instead of passing by accident.
    std::string replacementOf(const Uuid& id) {
        return storeCore(*store).read([&](ReadTransaction& transaction) {
            auto rows = transaction.query("SELECT replacement FROM dictionary_entries WHERE id = ?", id);
            return rows.next() ? rows.text("replacement") : std::string("(none)");
        });
    }

    // localTime is the item's update time as it stood when the user opened the conflict. The store
    // compares it with the present one to notice edits made since.
    void resolve(const LibraryConflictResolutionResponse& response, const LibrarySyncConflict& conflict,
                 std::optional<double> localTime) {
        store->library().applyConflictResolution(response, conflict, localTime);
    }
};

TEST_F(LibrarySyncConflictTest, SnapshotRowsNeverOverwriteALocalChange) {
    // Only a missing record or a "synced" one lets the row through. The four other states each
    // stand for something the user or the service has yet to settle, so the row must leave both
    // text and record alone.
    const struct {
        std::optional<std::string> state;
        bool written;
    } cases[] = {{std::nullopt, true}, {"synced", true},    {"pending", false},
                 {"conflict", false},  {"rejected", false}, {"local-only", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.value_or("no record"));
        const Uuid id = Uuid::random();
        // The comma makes both calls part of the if. In the first case neither runs, so the row
        // arrives for an item the store has never held. The record is put without owner or
        // workspace, so finding them afterwards shows that they came from the row.
        if (c.state)
            putItem(entry, id, "tolvane", "Local"), putRecord(entry, id, *c.state, 1);
        // The whole record is kept for comparison, so a change of revision or owner in a refused
        // case fails the test even if the state stays the same.
        const auto before = record(entry, id);

        EXPECT_EQ(applyRow(entryRow(id, 8, "Cloud")), c.written);

        if (c.written) {
            EXPECT_EQ(replacementOf(id), "Cloud");
            EXPECT_EQ(record(entry, id), ownRecord("synced", 8));
        } else {
            EXPECT_EQ(replacementOf(id), "Local");
            EXPECT_EQ(record(entry, id), before);
        }
    }
}

TEST_F(LibrarySyncConflictTest, DeletedSnapshotRowLeavesATombstone) {
    const Uuid id = itemIn("synced");
    LibrarySyncRow row = entryRow(id, 2);
    row.deletedAt = syncEpoch;
    EXPECT_TRUE(applyRow(row));
    // The row stays in the table with its deletion time, and itemExists still finds it. Only
    // dictionaryRules leaves it out, so the entry stops taking effect without being forgotten.
    EXPECT_TRUE(itemExists(entry, id));
    EXPECT_TRUE(store->library().dictionaryRules().empty());
    EXPECT_EQ(state(entry, id), "synced");
}

TEST_F(LibrarySyncConflictTest, ConflictsAreRecordedOnlyWhileTheyStillApply) {
    // Says which update time goes with the conflict: none as for a snapshot, matching as for a
    // push whose item is unchanged, stale as for a push whose item was edited afterwards.
    enum class Time { none, matching, stale };
    const struct {
        const char* name;
        // A pending item is the case where the time matters. Without a time its conflict is
        // dropped because the push will raise it again, with the item's own time it is recorded,
        // and with an older time it is dropped in favour of the newer edit.
        std::optional<std::string> state;
        std::int64_t localRevision;
        std::int64_t currentRevision;
        Time time;
        bool recorded;
    } cases[] = {
        {"snapshot, this machine holds a newer revision", "synced", 5, 3, Time::none, false},
        {"snapshot, service is newer", "synced", 5, 6, Time::none, true},
        {"snapshot, item without record", std::nullopt, 0, 1, Time::none, true},
        {"snapshot, local change waits for its push", "pending", 1, 4, Time::none, false},
        {"push, item unchanged since the batch", "pending", 1, 4, Time::matching, true},
        {"push, item edited after the batch", "pending", 1, 4, Time::stale, false},
        {"refused item", "rejected", 1, 4, Time::matching, false},
        {"refused item from a snapshot", "rejected", 1, 4, Time::none, false},
        {"item kept on this machine", "local-only", 1, 4, Time::matching, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = itemIn(c.state, c.localRevision);
        std::optional<double> time;
        // A stale time is one less than the stored stamp, so the item appears to have been saved
        // after the batch was read.
        if (c.time != Time::none)
            time = *itemUpdatedAt(entry, id) - (c.time == Time::stale ? 1 : 0);
        const auto conflict =
            conflictFor(id, id, c.currentRevision, entryRow(id, c.currentRevision, "Cloud"));

        EXPECT_EQ(recordConflict(conflict, time), c.recorded);

        const auto stored = store->library().libraryConflicts();
        if (c.recorded) {
            ASSERT_EQ(stored.size(), 1u);
            // The conflict was sealed before it was stored, so equality here also proves that
            // sealing and opening lose nothing.
            EXPECT_EQ(stored[0], conflict);
            EXPECT_EQ(state(entry, id), "conflict");
            // The user's version stays on the item whenever it had a local change.
            EXPECT_EQ(replacementOf(id), c.state == "pending" ? "Local" : "Cloud");
        } else {
            EXPECT_TRUE(stored.empty());
            // Both sides are optional, so the check also covers an item that had no record and
            // must not gain one.
            EXPECT_EQ(state(entry, id), c.state);
            EXPECT_EQ(replacementOf(id), "Local");
        }
        // Each recorded case expects exactly one stored conflict, so the table is emptied between
        // cases. The items may stay, since each case uses a new identifier.
        execute("DELETE FROM library_sync_conflicts");
    }
}

TEST_F(LibrarySyncConflictTest, ItemsMissingFromTheSnapshotAreDetachedOrDeleted) {
    // This workspace is absent from the list of live workspaces passed below, which makes it one
    // the user can no longer reach.
    const Uuid vanishedTeam = Uuid::random();
    const Uuid ownShared = Uuid::random(), teammates = Uuid::random(), ownNoWorkspace = Uuid::random(),
               ownLiveWorkspace = Uuid::random(), present = Uuid::random(), pendingEdit = Uuid::random();
    for (const auto& id : {ownShared, teammates, ownNoWorkspace, ownLiveWorkspace, present, pendingEdit})
        putItem(entry, id, "t", "r", LibraryScope::shared);
    // The records differ in one respect at a time. Only an item that is the user's own, synced,
    // and in a vanished workspace is detached. A teammate's item, one without a workspace, or one
    // in a live workspace is deleted when the snapshot lacks it.
    putRecord(entry, ownShared, "synced", 3, accountID, vanishedTeam, true);
    putRecord(entry, teammates, "synced", 3, teammateID, vanishedTeam, false);
    putRecord(entry, ownNoWorkspace, "synced", 3, accountID, std::nullopt, true);
    putRecord(entry, ownLiveWorkspace, "synced", 3, accountID, teamWorkspace, true);
    putRecord(entry, present, "synced", 3, accountID, vanishedTeam, true);
    putRecord(entry, pendingEdit, "pending", 3, accountID, vanishedTeam, true);

    WritingProfile profile = WritingProfile::starterProfiles(*clock).front();
    profile.scope = LibraryScope::shared;
    store->profiles().saveWritingProfile(profile);
    putRecord(style, profile.id, "synced", 2, accountID, vanishedTeam, true);

    // The result counts detached items only: ownShared and the writing profile make 2, and the
    // three deleted entries add nothing. The entry `present` also belongs to the vanished
    // workspace, but its row in the snapshot is enough to keep it.
    EXPECT_EQ(store->library().detachItemsMissingFromSnapshot({entryRow(present, 3)},
                                                              {personalWorkspace, teamWorkspace}),
              2);

    // Detaching wipes the revision, owner and workspace, so the item no longer claims a place on
    // the service. The marker in lastError is what later keeps an edit from queueing it for a
    // push.
    EXPECT_EQ(record(entry, ownShared),
              localRecord("local-only", std::string(LibraryStore::sharedWorkspaceUnavailable)));
    EXPECT_EQ(itemScope(entry, ownShared), "personal");
    const auto profiles = store->profiles().writingProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].scope, LibraryScope::personal);
    // Moving the profile to the personal scope does not count as an edit, so its revision stays as
    // it was.
    EXPECT_EQ(profiles[0].revision, profile.revision);
    EXPECT_EQ(state(style, profile.id), "local-only");

    for (const auto& gone : {teammates, ownNoWorkspace, ownLiveWorkspace}) {
        EXPECT_FALSE(itemExists(entry, gone));
        EXPECT_FALSE(record(entry, gone));
    }
    EXPECT_EQ(state(entry, present), "synced");
    // A local change not yet pushed outranks the snapshot, so neither its state nor its shared
    // scope is touched.
    EXPECT_EQ(state(entry, pendingEdit), "pending");
    EXPECT_EQ(itemScope(entry, pendingEdit), "shared");
}

TEST_F(LibrarySyncConflictTest, SettlementKeepsReportedConflictsAndResolvesTheRest) {
    const Uuid skippedItem = itemIn("synced"), stillConflicting = itemIn("synced"),
               editedMeanwhile = itemIn("synced"), adopted = itemIn("synced");
    // None of the four conflicts carries a current service row. What happens to each item
    // therefore depends on the settlement call alone.
    const auto skipped = conflictFor(skippedItem, skippedItem, 2, std::nullopt);
    const auto vanished = conflictFor(stillConflicting, stillConflicting, 2, std::nullopt);
    const auto edited = conflictFor(editedMeanwhile, editedMeanwhile, 2, std::nullopt);
    const auto settledByRow = conflictFor(adopted, adopted, 2, std::nullopt);
    for (const auto& conflict : {skipped, vanished, edited, settledByRow})
        ASSERT_TRUE(recordConflict(conflict, std::nullopt));
    // A local change that arrived without clearing the stored conflict.
    putItem(entry, editedMeanwhile, "tolvane", "Edited");
    // The state is set by hand because markLibraryItemPending would also delete the stored
    // conflict, and this case needs both to exist at once.
    execute("UPDATE library_sync_records SET state = 'pending' WHERE entity_id = ?", editedMeanwhile);

    // The first argument lists conflicts that remain open, the second the service rows that are
    // now valid. A conflict in neither list means the service has no such item: a synced item is
    // then deleted, while one with a pending change stays. For `adopted` the row at revision 9 is
    // written.
    store->library().storeLibraryConflicts({skipped.id}, {entryRow(adopted, 9, "Cloud")});

    const auto remaining = store->library().libraryConflicts();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id, skipped.id);
    EXPECT_FALSE(itemExists(entry, stillConflicting));
    EXPECT_EQ(replacementOf(editedMeanwhile), "Edited");
    EXPECT_EQ(state(entry, editedMeanwhile), "pending");
    EXPECT_EQ(replacementOf(adopted), "Cloud");
    EXPECT_EQ(record(entry, adopted), ownRecord("synced", 9));
}

TEST_F(LibrarySyncConflictTest, AnUnreadableStoredConflictIsSetAsideAndItsItemPushedAgain) {
    // The damaged item's record is put straight into "conflict", as if its conflict had been
    // recorded normally and its stored form spoiled later.
    const Uuid readableItem = itemIn("synced"), damagedItem = itemIn("conflict");
    const auto readable = conflictFor(readableItem, readableItem, 2, std::nullopt);
    ASSERT_TRUE(recordConflict(readable, std::nullopt));
    const Uuid damaged = Uuid::random();
    execute("INSERT INTO library_sync_conflicts VALUES (?, 'dictionary_entry', ?, 0, x'DEADBEEF')", damaged,
            damagedItem);

    // Listing skips the entry it cannot open and still returns the readable one. The single log
    // line names the damaged conflict by its identifier.
    const auto listed = store->library().libraryConflicts();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], readable);
    ASSERT_EQ(log.messages("local-store").size(), 1u);
    EXPECT_NE(log.messages("local-store")[0].find(damaged.toString()), std::string::npos);

    // Settlement is the step that removes the damaged entry. It also moves the item back to
    // "pending", since otherwise the record would wait on a conflict that nobody can see or
    // resolve. The next push can then raise it afresh.
    store->library().storeLibraryConflicts({readable.id}, {});

    EXPECT_EQ(count("SELECT count(*) FROM library_sync_conflicts WHERE id = ?", damaged), 0);
    EXPECT_EQ(store->library().libraryConflicts(), std::vector{readable});
    EXPECT_EQ(state(entry, damagedItem), "pending");
    EXPECT_TRUE(itemExists(entry, damagedItem));
}

TEST_F(LibrarySyncConflictTest, ResolutionLeavesALaterEditInPlace) {
    const Uuid id = itemIn("synced");
    const auto conflict = conflictFor(id, id, 2, std::nullopt);
    ASSERT_TRUE(recordConflict(conflict, std::nullopt));
    const auto openedAt = store->library().libraryConflictLocalUpdatedAt(conflict);
    // Saved while the resolution was on its way, before the edit is marked for sync.
    tick();
    // putItem leaves the sync record alone, so only the update time reveals this edit. Without the
    // tick it would carry the same stamp as the first save.
    putItem(entry, id, "tolvane", "Edited during review");

    resolve({true, LibraryConflictResolution::keepCloud, std::nullopt, entryRow(id, 3, "Cloud")}, conflict,
            openedAt);

    // The conflict is closed even though the cloud text was not written. The answer has been
    // given, and the later edit is left to sync as a change of its own.
    EXPECT_TRUE(store->library().libraryConflicts().empty());
    EXPECT_EQ(replacementOf(id), "Edited during review");
}

TEST_F(LibrarySyncConflictTest, ResolutionWritesTheRowAndDiscardsOnlyAnotherItem) {
    const Uuid local = itemIn("synced"), cloud = Uuid::random();
    // The service holds the clashing item under another identifier than the local one, so
    // resolving may involve two items.
    const auto conflict = conflictFor(local, cloud, 2, std::nullopt);

    ASSERT_TRUE(recordConflict(conflict, std::nullopt));
    // The third response field names the local item to discard. Here it is also the item the row
    // describes, so the row is written and nothing is removed.
    resolve({true, LibraryConflictResolution::useMine, local, entryRow(local, 3, "Mine")}, conflict,
            store->library().libraryConflictLocalUpdatedAt(conflict));
    EXPECT_EQ(replacementOf(local), "Mine");
    EXPECT_EQ(state(entry, local), "synced");

    const auto again = conflictFor(local, cloud, 5, std::nullopt);
    ASSERT_TRUE(recordConflict(again, std::nullopt));
    // Now the discarded item and the row's item differ: `local` goes and `cloud` is created from
    // the row at revision 6.
    resolve({true, LibraryConflictResolution::keepCloud, local, entryRow(cloud, 6, "Cloud")}, again,
            store->library().libraryConflictLocalUpdatedAt(again));
    EXPECT_FALSE(itemExists(entry, local));
    EXPECT_EQ(replacementOf(cloud), "Cloud");
    EXPECT_TRUE(store->library().libraryConflicts().empty());
}

} // namespace
