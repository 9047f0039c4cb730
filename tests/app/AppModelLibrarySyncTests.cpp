#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "app/AppModelFixture.h"

#include "app/AppPreferences.h"

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using SyncCase = LibrarySyncState::Case;

class LibrarySyncTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useCloud();
    }

    SyncCase state() { return model().librarySyncState().kind(); }
    bool settled() {
        return time.runUntil([&] { return state() != SyncCase::syncing && !syncRunning(); }, 5min);
    }
    bool syncRunning() { return model().isLibrarySyncRunning() && !librarySyncTaskFinished(); }

    DictionaryRule addEntry(std::string trigger, std::string replacement) {
        DictionaryRule rule{Uuid::random(), std::move(trigger), std::move(replacement), LibraryScope::personal, 0,
                            wallClock()->now()};
        store().library().saveDictionaryRule(rule);
        store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, rule.id);
        return rule;
    }

    // The cloud copy moves on while this computer edits the same entry: the next pass
    // reports a conflict.
    LibrarySyncConflict makeConflict() {
        auto entry = addEntry("tolvane", "Tolvane");
        model().syncLibrary();
        EXPECT_TRUE(settled());
        LibraryEntityPayload payload = broker().library(account()).rows.at(entry.id).payload;
        payload.dictionaryEntry->replacement = "TOLVANE";
        broker().putRow(account(), LibraryEntityType::dictionaryEntry, entry.id, payload);
        entry.replacement = "Tolvane\u00ae";
        store().library().saveDictionaryRule(entry);
        store().library().markLibraryItemPending(LibraryEntityType::dictionaryEntry, entry.id);
        model().syncLibrary();
        EXPECT_TRUE(settled());
        EXPECT_EQ(model().librarySyncConflicts().size(), 1u);
        return model().librarySyncConflicts().at(0);
    }
};

TEST_F(LibrarySyncTest, APassWhileNobodyIsSignedInEndsSignedOutWithoutARequest) {
    model().syncLibrary();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), SyncCase::signedOut);
    EXPECT_TRUE(broker().requests.empty());
}

TEST_F(LibrarySyncTest, APassPublishesWhatTheServiceAnswered) {
    signInAs("ada@example.org");
    struct Row {
        const char* name;
        std::function<void(LibrarySyncTest&)> arrange;
        LibrarySyncState expected;
        int rejected;
    };
    const Row rows[] = {
        {"nothing to do", [](LibrarySyncTest&) {}, LibrarySyncState::synced(Date{}), 0},
        {"a refused change",
         [](LibrarySyncTest& t) { t.broker().rejections[t.addEntry("one", "1").id] = "Too long for the library."; },
         LibrarySyncState::failed("Too long for the library."), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange(*this);
        model().syncLibrary();
        EXPECT_EQ(state(), SyncCase::syncing);
        ASSERT_TRUE(settled());
        if (row.expected.kind() == SyncCase::synced)
            EXPECT_EQ(state(), SyncCase::synced);
        else
            EXPECT_EQ(model().librarySyncState(), row.expected);
        EXPECT_EQ(model().rejectedLibrarySyncCount(), row.rejected);
    }

    // Retry puts the refused change back; without the refusal it goes through.
    broker().rejections.clear();
    model().retryRejectedLibraryChanges();
    EXPECT_EQ(model().rejectedLibrarySyncCount(), 0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), SyncCase::synced);
}

TEST_F(LibrarySyncTest, EditsCloseTogetherSyncOnce) {
    signInAs("ada@example.org");
    const int before = broker().pulls;
    for (int edit = 0; edit < 3; ++edit) {
        model().syncLibrary(650ms);
        time.advance(300ms);
    }
    EXPECT_EQ(broker().pulls, before);
    time.advance(400ms);
    ASSERT_TRUE(settled());
    EXPECT_EQ(broker().pulls, before + 1);
}

TEST_F(LibrarySyncTest, APassOutdatedWhileItWaitsPublishesNothing) {
    signInAs("ada@example.org");
    broker().holdNextReplies = 1;
    model().syncLibrary();
    ASSERT_TRUE(time.runUntil([&] { return broker().heldCount() == 1; }, 1min));
    time.run(model().signOut());
    EXPECT_EQ(state(), SyncCase::signedOut);
    broker().releaseHeld();
    time.advance(1s);
    EXPECT_EQ(state(), SyncCase::signedOut);
}

TEST_F(LibrarySyncTest, AConflictIsResolvedByTheUsersChoice) {
    signInAs("ada@example.org");
    const auto conflict = makeConflict();
    EXPECT_EQ(model().librarySyncState(), LibrarySyncState::needsAttention(1));

    broker().scripted.push_back(FakeReply::json(200, R"({"resolved":false,"resolution":"useMine"})"));
    model().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    EXPECT_EQ(state(), SyncCase::syncing);
    ASSERT_TRUE(settled());
    EXPECT_EQ(model().librarySyncState(), LibrarySyncState::failed("Library conflict resolution is unavailable."));
    EXPECT_EQ(model().librarySyncConflicts().size(), 1u);

    model().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), SyncCase::synced);
    EXPECT_TRUE(model().librarySyncConflicts().empty());
    EXPECT_EQ(store().library().dictionaryRules().front().replacement, "Tolvane\u00ae");
}

TEST_F(LibrarySyncTest, AResolutionOutdatedAfterItWasSentStillTakesEffectButShowsNothing) {
    signInAs("ada@example.org");
    const auto conflict = makeConflict();
    broker().holdNextReplies = 1;
    model().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    ASSERT_TRUE(time.runUntil([&] { return broker().heldCount() == 1; }, 1min));
    time.run(model().signOut());
    broker().releaseHeld();
    time.advance(1s);
    EXPECT_EQ(state(), SyncCase::signedOut);
    EXPECT_TRUE(broker().library(account()).conflicts.empty()) << "the service applied the choice";
}

TEST_F(LibrarySyncTest, ALibraryOfAnotherAccountIsRemovedOnlyWhenAsked) {
    signInAs("ada@example.org");
    addEntry("tolvane", "Tolvane");
    model().syncLibrary();
    ASSERT_TRUE(settled());
    signInAs("grace@example.org");
    model().syncLibrary();
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), SyncCase::accountMismatch);

    model().removePreviousAccountLibrary();
    EXPECT_EQ(state(), SyncCase::idle);
    EXPECT_EQ(model().startupIssue(), "The previous account's synced library was removed from this computer. "
                                      "Local dictation history was not changed.");
    const int before = broker().pulls;
    time.advance(900ms);
    EXPECT_EQ(broker().pulls, before);
    time.advance(200ms);
    ASSERT_TRUE(settled());
    EXPECT_EQ(state(), SyncCase::synced);
}

TEST_F(LibrarySyncTest, CardActionsWhoseWriteFailsSaySoAndStartNothing) {
    signInAs("ada@example.org");
    struct Row {
        const char* name;
        void (AppModel::*action)();
        const char* table;
        const char* operation;
        const char* message;
    };
    const Row rows[] = {
        {"retry", &AppModel::retryRejectedLibraryChanges, "library_sync_records", "UPDATE",
         "Those library changes could not be prepared for another sync attempt."},
        {"keep local", &AppModel::keepRejectedLibraryChangesLocal, "library_sync_records", "UPDATE",
         "Those library changes could not be kept local safely."},
        {"unlink", &AppModel::removePreviousAccountLibrary, "library_sync_records", "DELETE",
         "The previous account link could not be removed safely."},
    };
    const auto entry = addEntry("one", "1");
    broker().rejections[entry.id] = "Too long for the library.";
    model().syncLibrary();
    ASSERT_TRUE(settled());
    ASSERT_EQ(model().rejectedLibrarySyncCount(), 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        refuse(row.table, row.operation);
        const int pulls = broker().pulls;
        (model().*row.action)();
        EXPECT_EQ(model().librarySyncState(), LibrarySyncState::failed(row.message));
        EXPECT_EQ(model().rejectedLibrarySyncCount(), 1);
        time.advance(2s);
        EXPECT_EQ(broker().pulls, pulls);
        allow(row.table, row.operation);
    }
}

TEST_F(LibrarySyncTest, DismissingTheNoticeClearsIt) {
    signInAs("ada@example.org");
    addEntry("kept", "Kept");
    model().syncLibrary();
    ASSERT_TRUE(settled());
    auto& library = broker().library(account());
    library.rows.clear();
    library.workspace = Uuid::random();
    model().syncLibrary();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(model().librarySyncNotice());
    model().dismissLibrarySyncNotice();
    EXPECT_FALSE(model().librarySyncNotice());
}

} // namespace
} // namespace tolvane
