/*
 * Runs library sync passes from the app model against a fake service, the broker, which keeps rows
 * and conflicts per account and can be told to refuse, hold or script its replies. A test signs
 * in, changes something locally or at the broker, starts a pass and waits with syncIdle() before
 * it compares the model's published state with what the broker holds. Waiting matters because a
 * pass goes on after the call that starts it has returned. Holding a reply lets a test sign out in
 * the middle of a pass.
 */
#include "app/AccountFixture.h"

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using SyncCase = LibrarySyncState::Case;

class LibrarySyncTest : public AccountFixture {
public:
    // Gives only the kind of state. Tests compare the whole LibrarySyncState where the message or
    // the count matters as well.
    SyncCase state() { return m().library().librarySyncState().kind(); }

    // The cloud copy moves on while this computer edits the same entry: the next pass reports
    // a conflict.
    LibrarySyncConflict makeConflict() {
        // The first pass puts the entry on the service, so both sides start from the same copy.
        // Without it there would be no row for at() to find below.
        auto entry = addEntry("tolvane", "Tolvane");
        m().library().syncLibrary();
        EXPECT_TRUE(syncIdle());
        LibraryEntityPayload payload = broker.library(account()).rows.at(entry.id).payload;
        payload.replacement = "TOLVANE";
        broker.putRow(account(), LibraryEntityType::dictionaryEntry, entry.id, payload);
        // Saved past the model's edit methods, so the pending mark is set by hand. The next pass
        // then has a local change to hold against the cloud's "TOLVANE".
        entry.replacement = "Tolvane\u00ae";
        m().store().library().saveDictionaryRule(entry);
        m().store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, entry.id);
        m().library().syncLibrary();
        EXPECT_TRUE(syncIdle());
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. For the same
        // reason the return below guards front() against an empty list.
        EXPECT_EQ(m().library().librarySyncConflicts().size(), 1u);
        return m().library().librarySyncConflicts().empty() ? LibrarySyncConflict{}
                                                            : m().library().librarySyncConflicts().front();
    }
};

TEST_F(LibrarySyncTest, APassWhileNobodyIsSignedInEndsSignedOutWithoutARequest) {
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(state(), SyncCase::signedOut);
    // The pass must notice the missing account before it contacts the service, not learn of it
    // from a refusal.
    EXPECT_TRUE(broker.requests.empty());
}

TEST_F(LibrarySyncTest, APassPublishesWhatTheServiceAnswered) {
    signInAs("ada@example.org");
    ASSERT_EQ(state(), SyncCase::synced);

    const auto entry = addEntry("one", "1");
    // Refusals are kept per entity id, and the text is what the model must show to the user.
    broker.rejections[entry.id] = "Too long for the library.";
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::failed("Too long for the library."));
    EXPECT_EQ(m().library().rejectedLibrarySyncCount(), 1);

    // Retry queues the refused change again; without the refusal it goes through.
    broker.rejections.clear();
    m().library().retryRejectedLibraryChanges();
    // The count falls as soon as the call returns, before the new pass has had an answer.
    EXPECT_EQ(m().library().rejectedLibrarySyncCount(), 0);
    // No syncLibrary call comes before this: retrying starts the pass itself.
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(state(), SyncCase::synced);
    EXPECT_EQ(broker.library(account()).rows.count(entry.id), 1u);

    // Kept local instead: the change stays here and the next pass has nothing to refuse.
    const auto other = addEntry("two", "2");
    broker.rejections[other.id] = "";
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncState(),
              LibrarySyncState::failed("A library item could not be synced."));
    m().library().keepRejectedLibraryChangesLocal();
    EXPECT_EQ(m().library().rejectedLibrarySyncCount(), 0);
    ASSERT_TRUE(syncIdle());
    // The refusal for this id is still in place, so reaching synced shows that the change was not
    // sent again.
    EXPECT_EQ(state(), SyncCase::synced);
    EXPECT_EQ(broker.library(account()).rows.count(other.id), 0u);
}

TEST_F(LibrarySyncTest, EditsCloseTogetherSyncOnce) {
    signInAs("ada@example.org");
    // A baseline, because signing in already runs a pass with pulls of its own.
    const int pulls = broker.pulls;
    // The requests fall at 0, 300 and 600 ms and the loop ends at 900 ms. The wait of the first
    // request would have run out at 650 ms, so the absence of a pull by now shows that each
    // request restarts the wait.
    for (int edit = 0; edit < 3; ++edit) {
        m().library().syncLibrary(650ms);
        time.advance(300ms);
    }
    settle();
    EXPECT_EQ(broker.pulls, pulls) << "0.6 s after the first edit, 0.3 s after the last";
    // Brings the clock to 1250 ms, which is 600 + 650: the moment the last request falls due.
    time.advance(350ms);
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(broker.pulls, pulls + 1);
}

TEST_F(LibrarySyncTest, APassOutdatedBySignOutPublishesNothing) {
    signInAs("ada@example.org");
    broker.holdNextReplies = 1;
    m().library().syncLibrary();
    // Makes sure the request is out and its reply is being held. Signing out earlier could end the
    // pass before it had anything to publish.
    ASSERT_TRUE(until([&] { return broker.heldCount() == 1; }));
    time.run(m().account().signOut());
    // The late reply now reaches a pass whose account is gone. It must not replace signedOut with
    // synced or failed.
    broker.releaseHeld();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::signedOut());
}

TEST_F(LibrarySyncTest, AConflictIsResolvedByTheUsersChoice) {
    signInAs("ada@example.org");
    const auto conflict = makeConflict();
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::needsAttention(1));

    // Answers the first attempt with status 200 but resolved false, so success has to be read from
    // the body and not from the status.
    broker.scripted.push_back(FakeReply::json(200, R"({"resolved":false,"resolution":"useMine"})"));
    m().library().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    EXPECT_EQ(state(), SyncCase::syncing);
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncState(),
              LibrarySyncState::failed("Library conflict resolution is unavailable."));
    // A failed resolution keeps the conflict, so the user can choose again.
    EXPECT_EQ(m().library().librarySyncConflicts().size(), 1u);

    // The scripted reply is used up, so the broker now handles the same choice in its normal way.
    m().library().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(state(), SyncCase::synced);
    EXPECT_TRUE(m().library().librarySyncConflicts().empty());
    // The local spelling won over the cloud's "TOLVANE", as useMine asks.
    EXPECT_EQ(m().store().library().dictionaryRules().front().replacement, "Tolvane\u00ae");
}

TEST_F(LibrarySyncTest, AResolutionOutdatedAfterItWasSentStillReachesTheServiceButShowsNothing) {
    signInAs("ada@example.org");
    // Kept from before the sign-out, because the last check looks into this account's library when
    // nobody is signed in.
    const Uuid ada = account();
    const auto conflict = makeConflict();
    broker.holdNextReplies = 1;
    m().library().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    // A held reply means that the broker has received the choice; the sign-out that follows can
    // only affect what the model shows.
    ASSERT_TRUE(until([&] { return broker.heldCount() == 1; }));
    time.run(m().account().signOut());
    broker.releaseHeld();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_TRUE(broker.library(ada).conflicts.empty()) << "the service applied the choice";
}

TEST_F(LibrarySyncTest, ALibraryOfAnotherAccountIsRemovedOnlyWhenAsked) {
    signInAs("ada@example.org");
    addEntry("tolvane", "Tolvane");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    signInAs("grace@example.org");
    // Signing in with another account does not remove the earlier account's library by itself; the
    // pass stops at this state until the user decides.
    EXPECT_EQ(state(), SyncCase::accountMismatch);

    m().library().removePreviousAccountLibrary();
    EXPECT_EQ(state(), SyncCase::idle);
    EXPECT_EQ(notice(), "The previous account's synced library was removed from this computer. "
                        "Local dictation history was not changed.");
    // A pass follows on its own (the starter profiles a reload seeds may start it sooner).
    const int pulls = broker.pulls;
    // Both conditions are needed. Before the pass starts nothing is running, and once the pull is
    // counted the pass may still be at work.
    ASSERT_TRUE(until([&] { return broker.pulls > pulls && !m().library().isLibrarySyncRunning(); }));
    // waitingToSync is accepted because another pass may already be scheduled when this is
    // checked.
    EXPECT_TRUE(state() == SyncCase::synced || state() == SyncCase::waitingToSync) << "now linked to grace";
}

TEST_F(LibrarySyncTest, CardActionsWhoseWriteFailsSaySoAndKeepTheCounts) {
    signInAs("ada@example.org");
    const auto entry = addEntry("one", "1");
    broker.rejections[entry.id] = "Too long for the library.";
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    ASSERT_EQ(m().library().rejectedLibrarySyncCount(), 1);
    struct Row {
        const char* name;
        // A member pointer, so that one loop can run each action with the same checks.
        void (AppLibrary::*action)();
        const char* operation;
        const char* message;
    };
    const Row rows[] = {
        {"retry", &AppLibrary::retryRejectedLibraryChanges, "UPDATE",
         "Those library changes could not be prepared for another sync attempt."},
        {"keep local", &AppLibrary::keepRejectedLibraryChangesLocal, "UPDATE",
         "Those library changes could not be kept local safely."},
        {"unlink", &AppLibrary::removePreviousAccountLibrary, "DELETE",
         "The previous account link could not be removed safely."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Blocks only the kind of statement the action depends on, which makes exactly that write
        // fail.
        refuse("library_sync_records", row.operation);
        (m().library().*row.action)();
        EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::failed(row.message));
        // The refused change must still be counted, also because the next row needs it to act on.
        EXPECT_EQ(m().library().rejectedLibrarySyncCount(), 1);
        // Lifted before the next row, so that each action meets its own failure only.
        allow("library_sync_records", row.operation);
    }
}

TEST_F(LibrarySyncTest, OnlyTheFirstNoticeShowsUntilDismissed) {
    signInAs("ada@example.org");
    addEntry("kept", "Kept");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    auto& library = broker.library(account());
    // An empty library under a new workspace id makes the service look replaced to a client that
    // has already synced with it, and the next pass has something to tell the user.
    library.rows.clear();
    library.workspace = Uuid::random();
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    ASSERT_TRUE(m().library().librarySyncNotice());
    // A copy, so that the comparison after the second pass does not follow a change in the model.
    const std::string shown = *m().library().librarySyncNotice();

    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    EXPECT_EQ(m().library().librarySyncNotice(), shown) << "a pass without notices keeps the one shown";
    m().library().dismissLibrarySyncNotice();
    EXPECT_FALSE(m().library().librarySyncNotice());
}

} // namespace
} // namespace tolvane
