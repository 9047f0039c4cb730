/*
 * Runs whole sync passes with a real store on disk, the real coordinator and the real broker
 * client against the broker fake. A pass pushes the changes marked as pending, in batches, and
 * then pulls. Tests prepare local entries, broker rows or scripted replies, then compare the
 * outcome, the recorded requests and the store. Those that disturb a pass hold the broker's reply,
 * wait until it is held, make their change and only then release it. That order guarantees the
 * change falls in the middle of the push.
 */
#include "CloudFixture.h"

#include <QTemporaryDir>

#include "base/async/Cancellation.h"
#include "cloud/LibrarySyncCoordinator.h"
#include "model/LibrarySyncState.h"
#include "storage/LibrarySyncPreparationError.h"
#include "storage/LocalStore.h"

namespace tolvane {
namespace {

using namespace testing;

class LibrarySync : public CloudFixture {
protected:
    // The base part must come first, because the store needs its secret store and the coordinator
    // its broker client. The sign-in supplies the account that the passes run for.
    void SetUp() override {
        CloudFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        store = openStore("first");
        coordinator = std::make_shared<LibrarySyncCoordinator>(brokerClient, store);
        account = signIn().userID;
    }

    // Each name gets its own data folder, while the secret store and key service are shared. A
    // second name therefore acts as a second machine of the same user.
    std::shared_ptr<LocalStore> openStore(const QString& name) {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(folder.filePath(name).toStdString());
        options.secretStore = secrets;
        options.keyService = "tolvane.tests";
        return std::shared_ptr<LocalStore>(LocalStore::open(options));
    }

    // Saving and marking as pending are separate steps, and a pass pushes what is marked. The
    // returned rule keeps its id, so a test can change it and save it again as the same entry.
    DictionaryRule addEntry(LocalStore& target, std::string trigger, std::string replacement) {
        DictionaryRule rule{
            Uuid::random(), std::move(trigger), std::move(replacement), LibraryScope::personal, 0,
            clock->now()};
        target.library().saveDictionaryRule(rule);
        target.library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, rule.id);
        return rule;
    }

    // Gives one number per recorded POST, in order, namely how many mutations it carried. Requests
    // pile up over all passes until a test clears them.
    std::vector<int> pushSizes() const {
        std::vector<int> sizes;
        for (const auto& request : broker.requests)
            if (request.method == "POST")
                sizes.push_back(
                    static_cast<int>(json::parse(request.body.toStdString())["mutations"].size()));
        return sizes;
    }

    LibrarySyncOutcome sync(LibrarySyncCoordinator& c) { return runTask(c.sync(account)); }

    QTemporaryDir folder;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<LibrarySyncCoordinator> coordinator;
    Uuid account;
};

TEST_F(LibrarySync, PushesInBatchesThenPulls) {
    auto outcome = sync(*coordinator);
    EXPECT_TRUE(pushSizes().empty()) << "nothing pending, nothing pushed";
    EXPECT_EQ(broker.pulls, 1);
    EXPECT_EQ(outcome.workspaces.size(), 1u);

    // Appended rather than `"t" + std::to_string(i)`: GCC 12 at -O3 takes that insertion at the
    // front for an overlapping copy of 2^63 bytes (-Wrestrict false positive, GCC bug 105329).
    for (int i = 0; i < 250; ++i)
        addEntry(*store, std::string("t").append(std::to_string(i)), "r");
    outcome = sync(*coordinator);
    EXPECT_EQ(pushSizes(), (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(outcome.pendingCount, 0);
    EXPECT_EQ(store->library().dictionaryRules().size(), 250u);

    // Without this the next check would also count the three batches of the previous pass.
    broker.requests.clear();
    for (int i = 0; i < 600; ++i)
        addEntry(*store, std::string("u").append(std::to_string(i)), "r");
    outcome = sync(*coordinator);
    // A pass sends at most five batches of 100, so 500 of the 600 entries go out and 100 stay
    // pending for a later pass.
    EXPECT_EQ(pushSizes(), (std::vector<int>{100, 100, 100, 100, 100}));
    EXPECT_EQ(outcome.pendingCount, 100);
}

TEST_F(LibrarySync, ABatchThatMovesNothingStopsThePush) {
    addEntry(*store, "tolvane", "Tolvane");
    // The reply reports success for ids that do not belong to the entry, so nothing in the batch
    // is settled. Pushing again would send the same entry, and the pass must stop after one
    // attempt and go on to the pull.
    broker.scripted.push_back(FakeReply::json(
        200,
        R"({"results":[{"mutationID":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","entityID":"0b9a3c1e-5d2f-4a8b-9c7d-1e2f3a4b5c6d","status":"applied"}]})"));
    const auto outcome = sync(*coordinator);
    EXPECT_EQ(pushSizes(), (std::vector<int>{1}));
    EXPECT_EQ(broker.pulls, 1);
    EXPECT_EQ(outcome.pendingCount, 1);
}

TEST_F(LibrarySync, RejectionsSkippedConflictsAndTheStarterMarker) {
    const auto first = addEntry(*store, "one", "1");
    const auto second = addEntry(*store, "two", "2");
    // An empty reason makes the outcome use its general sentence. Both rejections are counted, but
    // their equal sentences are listed once, after the one about skipped conflicts.
    broker.rejections[first.id] = "";
    broker.rejections[second.id] = "";
    broker.library(account).skippedConflictCount = 3;
    auto outcome = sync(*coordinator);
    EXPECT_EQ(outcome.rejectedCount, 2);
    EXPECT_EQ(outcome.rejectedMessages,
              (std::vector<std::string>{
                  "3 stored library conflicts need support review before it can be displayed safely.",
                  "A library item could not be synced."}));
    // The marker stays unset while the broker has no style. The style row added below sets it on
    // the next pass.
    EXPECT_FALSE(store->profiles().preferenceBool(LibraryStore::starterProfilesSeededPreference));

    LibraryEntityPayload style;
    style.profile = LibraryProfilePayload{};
    style.profile->name = "Formal";
    broker.putRow(account, LibraryEntityType::style, Uuid::random(), style);
    // A count of one must switch the sentence to its singular form.
    broker.library(account).skippedConflictCount = 1;
    outcome = sync(*coordinator);
    EXPECT_EQ(outcome.rejectedMessages.front(),
              "1 stored library conflict needs support review before it can be displayed safely.");
    EXPECT_EQ(store->profiles().preferenceBool(LibraryStore::starterProfilesSeededPreference), true);
}

// An own item whose workspace the broker no longer lists stays here, as a personal item.
TEST_F(LibrarySync, ItemsOfAVanishedWorkspaceStayOnThisComputer) {
    addEntry(*store, "kept", "Kept");
    addEntry(*store, "also", "Also");
    // This pass puts both entries on the broker, so they are shared items by the time their
    // workspace disappears.
    sync(*coordinator);
    auto& library = broker.library(account);
    library.rows.clear();
    // A new id makes the broker list a different workspace from the one the entries were synced
    // with.
    library.workspace = Uuid::random();
    const auto outcome = sync(*coordinator);
    EXPECT_EQ(outcome.notices,
              (std::vector<std::string>{"2 shared library items you own remains only on this computer "
                                        "because its workspace is no longer available."}));
    EXPECT_EQ(store->library().dictionaryRules().size(), 2u);
}

// Two machines edit one entry: the second gets a conflict, the user keeps their version, and
// the next passes leave both machines clean and equal.
TEST_F(LibrarySync, TwoStoresEditingOneEntry) {
    auto other = openStore("second");
    LibrarySyncCoordinator otherCoordinator(brokerClient, other);
    auto entry = addEntry(*store, "tolvane", "Tolvane");
    // The order matters: the first store must push the entry before the second can pull it.
    sync(*coordinator);
    sync(otherCoordinator);
    ASSERT_EQ(other->library().dictionaryRules().size(), 1u);

    entry.replacement = "TOLVANE";
    store->library().saveDictionaryRule(entry);
    store->library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, entry.id);
    // The broker now holds a newer version than the second store has seen.
    sync(*coordinator);

    // The second store edits its old copy without pulling first, which is what causes the
    // conflict.
    DictionaryRule mine = other->library().dictionaryRules().front();
    mine.replacement = "Tolvane\u00ae";
    other->library().saveDictionaryRule(mine);
    other->library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, mine.id);
    auto outcome = sync(otherCoordinator);
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    const LibrarySyncConflict conflict = outcome.conflicts.front();
    EXPECT_EQ(LibrarySyncState::needsAttention(1).statusText(), "1 conflict to review");
    EXPECT_EQ(conflictTitle(conflict), "tolvane");
    EXPECT_EQ(conflictCloudSummary(conflict), "TOLVANE");
    EXPECT_EQ(conflictLocalSummary(conflict), "Tolvane\u00ae");

    // Read before the request is sent, so it describes the local entry as it was when the choice
    // was made. It is handed over with the answer below.
    const auto localUpdatedAt = other->library().libraryConflictLocalUpdatedAt(conflict);
    const auto resolution =
        runTask(brokerClient->resolveConflict(conflict.id, LibraryConflictResolution::useMine, account));
    other->library().applyConflictResolution(resolution, conflict, localUpdatedAt);
    outcome = sync(otherCoordinator);
    EXPECT_TRUE(outcome.conflicts.empty());
    EXPECT_EQ(outcome.pendingCount, 0);
    EXPECT_EQ(outcome.rejectedCount, 0);
    // The first store has nothing to push here and only receives the version that won.
    outcome = sync(*coordinator);
    EXPECT_TRUE(outcome.conflicts.empty());
    EXPECT_EQ(store->library().dictionaryRules().front().replacement, "Tolvane\u00ae");
}

TEST_F(LibrarySync, AnotherLinkedAccountStopsBeforeAnyRequest) {
    // The first pass links the store to this account, and that link is what the later call runs
    // into.
    sync(*coordinator);
    broker.requests.clear();
    signIn("grace@example.org", "another horse 2");
    // The session and the requested account agree here, so the refusal can only come from the
    // store's link. Signing in talks to the authentication fake and leaves the broker's request
    // list empty.
    const Uuid grace = runTask(authClient->validSession())->userID;
    EXPECT_THROW(runTask(coordinator->sync(grace)), LibrarySyncPreparationError);
    EXPECT_TRUE(broker.requests.empty());
}

// The user signs in as somebody else while a pass waits for its push: the pass pulls nothing
// of the other account's library into this one.
TEST_F(LibrarySync, AnAccountSwitchMidPassAppliesNothingOfTheOtherAccount) {
    addEntry(*store, "mine", "Mine");
    const Uuid other = auth.addAccount("grace@example.org", "another horse 2").id;
    // If the pass went on to pull with the new session, this row would turn up in the local store.
    broker.putRow(other, LibraryEntityType::dictionaryEntry, Uuid::random(),
                  LibraryEntityPayload{"graces", "Grace's", {}, {}});
    broker.holdNextReplies = 1;
    // A QCoro task starts running when it is called, so the push is on its way before anything
    // waits for the result.
    auto pending = coordinator->sync(account);
    ASSERT_TRUE(waitUntil([&] { return broker.heldCount() == 1; }));
    // Only the broker's reply is held, so this sign-in can finish while the pass is still waiting.
    runTask(authClient->signIn("grace@example.org", "another horse 2"));
    broker.releaseHeld();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    EXPECT_EQ(broker.pulls, 0);
    const auto rules = store->library().dictionaryRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.front().trigger, "mine");
}

// The library is unlinked while a pass waits for its push: the answers are not written.
TEST_F(LibrarySync, AnUnlinkMidPassWritesNothing) {
    addEntry(*store, "mine", "Mine");
    broker.holdNextReplies = 1;
    auto pending = coordinator->sync(account);
    ASSERT_TRUE(waitUntil([&] { return broker.heldCount() == 1; }));
    store->library().removeSyncedLibrary();
    broker.releaseHeld();
    EXPECT_THROW(runTask(std::move(pending)), CancellationError);
    // The late answers must not link the store again, so the account preference stays unset.
    EXPECT_FALSE(store->profiles().preferenceUUID(LibraryStore::libraryAccountPreference));
    EXPECT_EQ(broker.pulls, 0);
}

// A pass stopped while its push is under way still records the broker's answers, so the
// next pass does not push the same changes again.
TEST_F(LibrarySync, AStoppedPassRecordsItsPushAndTheNextDoesNotRepeatIt) {
    addEntry(*store, "once", "Once");
    broker.holdNextReplies = 1;
    auto first = coordinator->sync(account);
    ASSERT_TRUE(waitUntil([&] { return broker.heldCount() == 1; }));
    auto second = coordinator->sync(account); // stops the first and waits for its end
    // Released only after the second pass has begun, otherwise the first could finish undisturbed.
    broker.releaseHeld();
    EXPECT_THROW(runTask(std::move(first)), CancellationError);
    const auto outcome = runTask(std::move(second));
    // Covers both passes. Had the first one lost its answers, the entry would still be pending and
    // the list would be 1, 1.
    EXPECT_EQ(pushSizes(), (std::vector<int>{1})) << "the change reached the broker once";
    EXPECT_EQ(outcome.pendingCount, 0);
    // The stopped pass ended before its pull, so the single pull belongs to the second.
    EXPECT_EQ(broker.pulls, 1);
}

} // namespace
} // namespace tolvane
