/*
 * Covers the normal course of library sync: linking an account, queueing local changes, reading
 * them in batches, and taking in the service's answers. Most tests call prepareLibrarySync first,
 * because it stores the device identifier that batches need. A prepared mutation remembers the
 * item's update time, and acknowledgement or refusal compares it with the present one, so an edit
 * made in flight is not lost. Service rows and damaged local data are tested last for what the
 * store must refuse, repair or leave untouched.
 */
#include "storage/LibrarySyncPreparationError.h"
#include "storage/StorageError.h"

#include "LibrarySyncFixture.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto entry = LibraryEntityType::dictionaryEntry;
constexpr auto style = LibraryEntityType::style;

class LibrarySyncRecordsTest : public LibrarySyncTest {
protected:
    // A linked library holding one entry that was pushed and acknowledged at revision 1.
    Uuid syncedEntry() {
        const Uuid id = Uuid::random();
        putItem(entry, id);
        putRecord(entry, id, "synced", 1, accountID, personalWorkspace);
        return id;
    }

    // The default limit is also the largest batch the store hands out, so tests that omit it see
    // everything queued up to 100 changes.
    std::vector<PreparedLibraryMutation> pending(std::int64_t limit = 100) {
        return store->library().pendingLibraryMutations(limit);
    }

    LibraryAcknowledgementOutcome acknowledge(const PreparedLibraryMutation& prepared,
                                              const LibrarySyncRow& row) {
        return store->library().acknowledgeLibraryMutation(prepared, row, std::nullopt);
    }

    void reject(const PreparedLibraryMutation& prepared, std::string_view message) {
        store->library().markLibraryMutationRejected(message, prepared);
    }

    // Reading the time of a preference shows whether it was written again, which its value alone
    // cannot show when the same value is stored twice.
    std::optional<double> preferenceTime(std::string_view key) {
        return storeCore(*store).read([&](ReadTransaction& transaction) -> std::optional<double> {
            auto rows = transaction.query("SELECT updated_at FROM preferences WHERE key = ?", key);
            return rows.next() ? std::optional(rows.real("updated_at")) : std::nullopt;
        });
    }
};

TEST_F(LibrarySyncRecordsTest, MarkingPendingFollowsTheRecordsState) {
    // This marker sets apart two kinds of "local-only" record. With it, an edit leaves the item on
    // this machine, because its shared workspace is gone; without it, the edit queues the item
    // like any other.
    const std::string marker(LibraryStore::sharedWorkspaceUnavailable);
    const struct {
        std::optional<std::string> state;
        std::optional<std::string> lastError;
        std::string expectedState;
        std::optional<std::string> expectedError;
    } cases[] = {
        {std::nullopt, std::nullopt, "pending", std::nullopt},
        {"synced", std::nullopt, "pending", std::nullopt},
        {"rejected", "Too long", "pending", std::nullopt},
        {"conflict", std::nullopt, "pending", std::nullopt},
        {"local-only", marker, "local-only", marker},
        {"local-only", std::nullopt, "pending", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.value_or("no record"));
        const Uuid id = Uuid::random();
        putItem(entry, id);
        if (c.state)
            putRecord(entry, id, *c.state, 4, accountID, teamWorkspace, true, c.lastError);
        // Every case starts with a stored conflict for the item, and marking must remove it even
        // where the state stays "local-only". Its content is never opened here.
        execute("INSERT OR REPLACE INTO library_sync_conflicts VALUES (?, 'dictionary_entry', ?, 0, x'00')",
                Uuid::random(), id);

        store->library().markLibraryItemPending(entry, id);

        const auto after = record(entry, id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->state, c.expectedState);
        EXPECT_EQ(after->lastError, c.expectedError);
        // A record keeps what the service last told it; a new one starts from nothing.
        EXPECT_EQ(after->serverRevision, c.state ? 4 : 0);
        EXPECT_EQ(count("SELECT count(*) FROM library_sync_conflicts WHERE local_entity_id = ?", id), 0);
    }
}

TEST_F(LibrarySyncRecordsTest, FirstPassBackfillsEveryItemAndSendsDeletionsToo) {
    const Uuid kept = Uuid::random(), other = Uuid::random(), deleted = Uuid::random();
    putItem(entry, kept);
    putItem(entry, other, "wendral", "Wendral");
    putItem(entry, deleted, "gone", "Gone", LibraryScope::personal, syncEpoch);
    const Uuid snippet = Uuid::random();
    putItem(LibraryEntityType::snippet, snippet, "sig", "Best, Ana");

    // Nothing has a sync record yet. This first pass links the account, creates the device
    // identifier and adds a pending record for each item already in the library.
    store->library().prepareLibrarySync(accountID);

    EXPECT_EQ(store->profiles().preferenceUUID(LibraryStore::libraryAccountPreference), accountID);
    const auto device = store->profiles().preferenceUUID(LibraryStore::libraryDevicePreference);
    ASSERT_TRUE(device);
    // Three dictionary entries and one snippet make 4. The deleted entry counts too, as its
    // deletion has to reach the service.
    EXPECT_EQ(count("SELECT count(*) FROM library_sync_records WHERE state = 'pending'"), 4);

    const auto batch = pending();
    ASSERT_EQ(batch.size(), 4u);
    for (const auto& prepared : batch) {
        EXPECT_EQ(prepared.mutation.deviceID, device);
        // Zero tells the service that this machine has not yet seen any revision of the item.
        EXPECT_EQ(prepared.mutation.expectedRevision, 0);
        EXPECT_EQ(prepared.mutation.deleted, prepared.mutation.entityID == deleted);
        // This stamp travels with the mutation and is what the store later checks to see whether
        // the item changed during the push.
        EXPECT_EQ(prepared.localUpdatedAt,
                  itemUpdatedAt(prepared.mutation.entityType, prepared.mutation.entityID));
        if (prepared.mutation.entityType == LibraryEntityType::snippet) {
            // A snippet's text goes into the third field and leaves the replacement empty,
            // although putItem takes both kinds of text through one parameter.
            EXPECT_EQ(prepared.mutation.payload,
                      (LibraryEntityPayload{"sig", std::nullopt, "Best, Ana", std::nullopt}));
        }
    }
    EXPECT_NE(batch[0].mutation.mutationID, batch[1].mutation.mutationID);
}

TEST_F(LibrarySyncRecordsTest, LaterPassesKeepTheLinkAndAnotherAccountIsRefused) {
    store->library().prepareLibrarySync(accountID);
    const auto device = store->profiles().preferenceUUID(LibraryStore::libraryDevicePreference);
    const auto accountTime = preferenceTime(LibraryStore::libraryAccountPreference);
    // Moves the clock so that a second write of the account preference would show as a later time.
    tick();
    store->library().prepareLibrarySync(accountID);
    EXPECT_EQ(store->profiles().preferenceUUID(LibraryStore::libraryDevicePreference), device);
    EXPECT_EQ(preferenceTime(LibraryStore::libraryAccountPreference), accountTime);

    // Added after the last successful pass, so it has no sync record. That it still has none after
    // the refusal shows that the account is checked before anything is queued.
    const Uuid id = Uuid::random();
    putItem(entry, id);
    try {
        store->library().prepareLibrarySync(otherAccountID);
        // Reached only if nothing was thrown. Without it the test would pass when the other
        // account is let in.
        FAIL() << "another account was accepted";
    } catch (const LibrarySyncPreparationError& error) {
        EXPECT_EQ(error.code(), LibrarySyncPreparationError::Code::differentAccount);
        EXPECT_EQ(error.userMessage(),
                  "This computer's library is linked to a different Tolvane account. Sign back "
                  "into that account before syncing.");
    }
    EXPECT_FALSE(record(entry, id));
    EXPECT_EQ(store->profiles().preferenceUUID(LibraryStore::libraryAccountPreference), accountID);
}

TEST_F(LibrarySyncRecordsTest, PreparationSanitisesStoredProfilesAndRepushesSyncedOnes) {
    WritingProfile profile = WritingProfile::starterProfiles(*clock).front();
    // Saving keeps the padding, so the stored profile is one that preparation has to tidy.
    profile.name = "  Padded  ";
    profile.revision = 3;
    store->profiles().saveWritingProfile(profile);
    putRecord(style, profile.id, "synced", 3, accountID, personalWorkspace);
    // Lets the new update time be told apart from that of the first save.
    tick();

    store->library().prepareLibrarySync(accountID);

    const auto stored = store->profiles().writingProfiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Padded");
    // Tidying counts as an edit: the revision goes from 3 to 4 and the time becomes the present.
    // The synced record turns pending so that the service receives the corrected name.
    EXPECT_EQ(stored[0].revision, 4);
    EXPECT_EQ(stored[0].updatedAt, clock->now());
    EXPECT_EQ(state(style, profile.id), "pending");
}

TEST_F(LibrarySyncRecordsTest, BatchesAreHeldToOneToAHundredOldestFirst) {
    // Run on an empty library just to store the device identifier, without which no batch can be
    // read.
    store->library().prepareLibrarySync(accountID);
    std::vector<Uuid> ids;
    // All 120 items go into one transaction instead of two writes for each of them.
    storeCore(*store).write([&](WriteTransaction& transaction) {
        for (int i = 0; i < 120; ++i) {
            ids.push_back(Uuid::random());
            // The first item is stamped 120 seconds after the start and the last only 1 second
            // after, so insertion order is the reverse of age. A batch read in table order would
            // begin with the wrong item.
            const Date at = syncEpoch + std::chrono::seconds(120 - i); // newest first on disk
            transaction.execute("INSERT INTO dictionary_entries VALUES (?, 't', 'r', 'personal', 1, ?, NULL)",
                                ids.back(), at);
            // The state is left out, so these records rely on the table's default, which puts them
            // among the pending ones.
            transaction.execute("INSERT INTO library_sync_records (entity_type, entity_id, updated_at) "
                                "VALUES ('dictionary_entry', ?, ?)",
                                ids.back(), at);
        }
    });
    // Limits are pulled into the range 1 to 100: 0 and -3 become 1, 7 stays, and 500 becomes 100.
    const struct {
        std::int64_t limit;
        std::size_t expected;
    } limits[] = {{0, 1}, {-3, 1}, {7, 7}, {500, 100}};
    for (const auto& c : limits)
        EXPECT_EQ(pending(c.limit).size(), c.expected) << c.limit;
    // The last item inserted has the earliest time, so it must lead the queue.
    EXPECT_EQ(pending(1).at(0).mutation.entityID, ids.back());
}

TEST_F(LibrarySyncRecordsTest, BatchesNeedADeviceIdentifier) {
    try {
        // No preparation has run, so there is no device identifier to put into the mutations. The
        // store throws instead of sending changes without one.
        pending();
        FAIL() << "read without a device identifier";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), StorageError::Code::fileReadCorrupt);
    }
}

TEST_F(LibrarySyncRecordsTest, DamagedPendingRecordsStayPendingAndUnreadableProfilesAreRejected) {
    store->library().prepareLibrarySync(accountID);
    const Uuid missingItem = Uuid::random(), badScope = Uuid::random(), profileID = Uuid::random();
    // Each record from here on is broken in a different way: no item behind it, an unknown scope,
    // an unknown type, an identifier that does not parse, and a profile that cannot be opened.
    putRecord(entry, missingItem, "pending");
    putItem(entry, badScope, "t", "r");
    // Set with SQL because putItem accepts only LibraryScope values and could not store this one.
    execute("UPDATE dictionary_entries SET scope = 'team' WHERE id = ?", badScope);
    putRecord(entry, badScope, "pending");
    execute("INSERT INTO library_sync_records (entity_type, entity_id, updated_at) VALUES ('note', ?, 0)",
            Uuid::random());
    execute("INSERT INTO library_sync_records (entity_type, entity_id, updated_at) "
            "VALUES ('dictionary_entry', 'not-an-id', 0)");
    execute("INSERT INTO writing_profiles (id, updated_at, payload_ciphertext) VALUES (?, 0, x'0102')",
            profileID);
    putRecord(style, profileID, "pending");

    // Reading the batch is also what marks the unreadable profile as rejected, so the counts below
    // must be taken after this call.
    EXPECT_TRUE(pending().empty());
    // The missing item, the unknown scope, the unknown type and the bad identifier make 4. They
    // are skipped but stay queued, while only the profile moves to rejected.
    EXPECT_EQ(store->library().pendingLibraryChangeCount(), 4);
    EXPECT_EQ(store->library().rejectedLibraryChangeCount(), 1);
    EXPECT_EQ(record(style, profileID)->lastError,
              "This writing profile could not be read on this computer.");
    ASSERT_EQ(log.messages("local-store").size(), 1u);
    EXPECT_TRUE(
        log.messages("local-store")[0].starts_with("Rejecting one unreadable pending writing profile: "));
}

TEST_F(LibrarySyncRecordsTest, AcknowledgementAdoptsTheServiceRowUnlessTheItemMoved) {
    store->library().prepareLibrarySync(accountID);
    const Uuid id = Uuid::random();
    putItem(entry, id, "tolvane", "Tolvane");
    // The item was added after preparation, so it has to be queued explicitly.
    store->library().markLibraryItemPending(entry, id);
    // Holds the item's time from before the edit below, which is how the acknowledgement finds out
    // that the item moved on.
    const auto prepared = pending().at(0);

    // Edited while in flight: the edit stays pending against the service's new revision.
    tick();
    putItem(entry, id, "tolvane", "TOLVANE");
    EXPECT_EQ(acknowledge(prepared, entryRow(id, 5)), LibraryAcknowledgementOutcome::localChangePending);
    // Only the record takes over revision 5, the owner and the workspace. The newer text "TOLVANE"
    // stays, and the state remains pending so that it is sent next.
    EXPECT_EQ(record(entry, id), ownRecord("pending", 5));
    EXPECT_EQ(store->library().dictionaryRules().at(0).replacement, "TOLVANE");

    const auto next = pending().at(0);
    // The follow-up push builds on revision 5. Had the record kept its old revision, the service
    // would see the user's own earlier push as a conflict.
    EXPECT_EQ(next.mutation.expectedRevision, 5);
    EXPECT_EQ(acknowledge(next, entryRow(id, 6, "TOLVANE")), LibraryAcknowledgementOutcome::applied);
    EXPECT_EQ(record(entry, id), ownRecord("synced", 6));

    // Gone meanwhile: nothing is written.
    execute("DELETE FROM dictionary_entries WHERE id = ?", id);
    // With the item gone there is no time to match, so the answer is treated like one for a
    // changed item. The record stays at revision 6 and the row does not bring the entry back.
    EXPECT_EQ(acknowledge(next, entryRow(id, 7)), LibraryAcknowledgementOutcome::localChangePending);
    EXPECT_EQ(record(entry, id)->serverRevision, 6);
    EXPECT_FALSE(itemExists(entry, id));
}

TEST_F(LibrarySyncRecordsTest, AcknowledgementUnderAnotherItemReplacesTheLocalOne) {
    store->library().prepareLibrarySync(accountID);
    const Uuid mine = Uuid::random(), theirs = Uuid::random(), edited = Uuid::random();
    putItem(entry, mine);
    putItem(entry, edited, "wendral", "Wendral");
    store->library().markLibraryItemPending(entry, mine);
    // Separates the two records in time, so that batch[0] is certain to be `mine` and batch[1] to
    // be `edited`.
    tick();
    store->library().markLibraryItemPending(entry, edited);
    const auto batch = pending();
    ASSERT_EQ(batch.size(), 2u);

    // The service answered with a row under another identifier. The local item and its record are
    // removed and the service's item takes their place, so the entry does not appear twice.
    EXPECT_EQ(acknowledge(batch[0], entryRow(theirs, 3)), LibraryAcknowledgementOutcome::applied);
    EXPECT_FALSE(itemExists(entry, mine));
    EXPECT_FALSE(record(entry, mine));
    EXPECT_EQ(state(entry, theirs), "synced");
    EXPECT_TRUE(itemExists(entry, theirs));

    tick();
    putItem(entry, edited, "wendral", "WENDRAL");
    const Uuid merged = Uuid::random();
    EXPECT_EQ(acknowledge(batch[1], entryRow(merged, 2)), LibraryAcknowledgementOutcome::localChangePending);
    // The edited item survives beside the merged one. Its revision is 0 and not the row's 2,
    // because that revision belongs to `merged` and the service has acknowledged nothing under
    // this identifier.
    EXPECT_EQ(record(entry, edited), ownRecord("pending", 0));
    EXPECT_EQ(state(entry, merged), "synced");
}

TEST_F(LibrarySyncRecordsTest, RefusalsKeepTheirFirstFiveHundredCharactersAndSpareNewerEdits) {
    store->library().prepareLibrarySync(accountID);
    const Uuid refused = Uuid::random(), edited = Uuid::random();
    putItem(entry, refused);
    putItem(entry, edited, "wendral", "Wendral");
    store->library().markLibraryItemPending(entry, refused);
    tick();
    store->library().markLibraryItemPending(entry, edited);
    const auto batch = pending();

    // The message has 600 characters and 601 bytes, since the last letter takes two bytes in
    // UTF-8. The stored text ends after the first 500.
    const std::string message = std::string(599, 'x') + "é";
    reject(batch[0], message);
    EXPECT_EQ(record(entry, refused)->lastError, std::string(500, 'x'));
    EXPECT_EQ(state(entry, refused), "rejected");

    tick();
    putItem(entry, edited, "wendral", "WENDRAL");
    store->library().markLibraryItemPending(entry, edited);
    // Refers to the version read before the edit, so the refusal no longer applies. The record
    // stays pending and takes no error message.
    reject(batch[1], "Too long");
    EXPECT_EQ(record(entry, edited), localRecord("pending"));
    EXPECT_EQ(store->library().pendingLibraryChangeCount(), 1);
}

TEST_F(LibrarySyncRecordsTest, RejectedMessagesAreDistinctAndNewestFirst) {
    for (const auto& reason : {"Older", "Same", "Same", "Newest"}) {
        // Gives every record its own time, so newest first has only one possible order.
        tick();
        putRecord(entry, Uuid::random(), "rejected", 0, std::nullopt, std::nullopt, true, reason);
    }
    EXPECT_EQ(store->library().rejectedLibraryMessages(1), std::vector<std::string>{"Newest"});
    // The two "Same" records yield one message, placed by age. "Older" still fits within the limit
    // of 3, so duplicates do not use up places.
    EXPECT_EQ(store->library().rejectedLibraryMessages(3),
              (std::vector<std::string>{"Newest", "Same", "Older"}));
    // Counts records, not distinct messages, so both "Same" entries are included.
    EXPECT_EQ(store->library().rejectedLibraryChangeCount(), 4);
}

TEST_F(LibrarySyncRecordsTest, ServiceRowsWithoutTheirPayloadAreRefusedWhole) {
    const Uuid id = syncedEntry();
    LibrarySyncRow row = entryRow(id, 2);
    // The row still has a valid identifier and the newer revision 2, so nothing but the missing
    // replacement can cause the refusal.
    row.payload.replacement.reset();
    EXPECT_THROW(applyRow(row), StorageError);
    // The record is still at revision 1. Had it moved to 2, the store would believe it held a
    // version whose text it never received.
    EXPECT_EQ(record(entry, id)->serverRevision, 1);

    LibrarySyncRow profileRow = entryRow(Uuid::random(), 1);
    profileRow.entityType = style;
    // Sealing a profile row without its profile gives nothing instead of failing. The refusal
    // comes when the row is applied.
    EXPECT_EQ(store->library().sealWritingProfilePayload(profileRow), std::nullopt);
    EXPECT_THROW(applyRow(profileRow), StorageError);
}

TEST_F(LibrarySyncRecordsTest, ServiceProfilesArriveSettledWithTheirTemplate) {
    LibrarySyncRow row = entryRow(WritingProfile::formalStarterID(), 4);
    row.entityType = style;
    // Clears the dictionary text that entryRow put there, so the row carries a profile and nothing
    // else.
    row.payload = {};
    row.payload.profile = LibraryProfilePayload::from(WritingProfile::starterProfiles(*clock).back());
    // The service row names no template. The store has to supply it, and the row's identifier,
    // which is that of the formal starter profile, is what points to it.
    row.payload.profile->templateID.reset();

    EXPECT_TRUE(applyRow(row));

    const auto profiles = store->profiles().writingProfiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].templateID, "formal-professional-v1");
    EXPECT_TRUE(profiles[0].legacyTemplateInferenceCompleted);
    EXPECT_EQ(profiles[0].revision, 4);
    // The time comes from the service row and not from the local clock, so arriving here does not
    // look like a local edit.
    EXPECT_EQ(profiles[0].updatedAt, row.updatedAt);
    // The store also keeps its own set of profiles whose template is settled. The identifier has
    // to be there as well as the flag on the profile.
    EXPECT_TRUE(storeCore(*store)
                    .read([](ReadTransaction& t) { return StoreCore::templateInferenceSet(t); })
                    .contains(row.entityID));
    EXPECT_EQ(state(style, row.entityID), "synced");
}

} // namespace
