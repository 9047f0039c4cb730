/*
 * Checks what is left on this computer, and what the servers were asked, after an account is
 * signed out, exported or deleted. Every test starts signed in with an empty notice, runs one
 * account action to its end with time.run(), then compares the notice, the account state, the
 * stored session and the local store. Failures are brought about by scripted broker replies or by
 * making the database refuse deletes on one table. They show the order the app keeps: recovery
 * audio goes before the session does, and a deleted account's library records go before the
 * library syncs again.
 */
#include "app/AccountFixture.h"
#include "dictation/TakeOnDiskSettler.h"
#include "storage/TakeJournalFolder.h"

#include <QFile>

#include <fstream>

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using Case = CustomerAccountState::Case;

// Shared starting point for the sign-out, export and deletion tests, and the base of
// PrivateFilesTest.
class SignOutTest : public AccountFixture {
public:
    void SetUp() override {
        AccountFixture::SetUp();
        signInAs("ada@example.org");
        // Signing in may leave a notice; clearing it means that whatever notice() returns later
        // came from the action under test.
        m().setStartupIssue(std::nullopt);
    }
    // Gives the kind alone, for tests that need not compare the whole state with the account in
    // it.
    Case state() { return m().account().accountState().kind(); }
};

// ---- Sign-out ----

TEST_F(SignOutTest, SignOutPurgesRecoveryAudioThenForgetsTheSession) {
    // The rejection is filed under the new entry's ID before the sync, so the broker turns down
    // exactly this entry and the rejected count becomes 1.
    broker.rejections[addEntry("one", "1").id] = "Too long for the library.";
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    ASSERT_EQ(m().library().rejectedLibrarySyncCount(), 1);
    saveRecoveryAudio();
    // Makes sure there is something to purge; otherwise the empty list after sign-out would prove
    // nothing.
    ASSERT_EQ(m().store().history().recoveryAudioItems().size(), 1u);

    time.run(m().account().signOut());

    EXPECT_TRUE(m().store().history().recoveryAudioItems().empty());
    EXPECT_EQ(m().account().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_TRUE(m().library().librarySyncConflicts().empty());
    EXPECT_FALSE(storedSession());
    EXPECT_EQ(auth.logoutCount(), 1);
    // A sign-out that succeeds says nothing; only the stopped one in the later test leaves a
    // notice.
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(m().library().rejectedLibrarySyncCount(), 1)
        << "what the server refused is still this computer's to review";
}

// A take's journal holds its recording: after sign-out nothing of the account is left in the take
// folder, and the next start brings nothing of it back.
TEST_F(SignOutTest, SignOutLeavesNoTakeOnDiskForTheNextStart) {
    // The take folder is found from the database's own folder, so the test looks where the store's
    // takes are kept.
    const auto takes = TakeJournalFolder::pathIn(m().store().databasePath().parent_path());
    m().store().vault().key(CryptoVault::KeyPurpose::transcript);
    m().store().vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    const Uuid id = Uuid::random();
    {
        // The inner block drops the journal object without finishing the take, so its file stays
        // behind as it would after the program stopped in the middle of a recording.
        auto journal = TakeJournal::begin(takes, id, m().store().vault(), {wallClock->now(), "m", "route"});
        // One full chunk, then a flush, so there is recorded sound in the file and not just a
        // header.
        journal->appendAudio(Bytes(TakeJournal::audioChunkBytes, std::uint8_t{0x21}));
        journal->flushAudio();
    }
    std::filesystem::create_directories(takes / TakeJournalFolder::setAsideFolderName);
    // A file in the set-aside folder too. Its content is no real journal, so sign-out must remove
    // it without having to read it.
    std::ofstream(TakeJournalFolder::fileFor(takes / TakeJournalFolder::setAsideFolderName, Uuid::random())) << "sealed";

    time.run(m().account().signOut());

    EXPECT_EQ(state(), Case::signedOut);
    // is_empty() throws if the path does not exist, so this asks for the folder to remain with
    // nothing in it, the set-aside folder included.
    EXPECT_TRUE(std::filesystem::is_empty(takes));
    // Does the work the next start would do with abandoned takes. The four counts are added up, so
    // one leftover of whichever kind makes the sum differ from 0.
    const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(m().store());
    EXPECT_EQ(settled.rowsWritten + settled.recordingsSaved + settled.alreadyKept + settled.setAside, 0);
    EXPECT_TRUE(m().store().history().recoveryAudioItems().empty());
}

TEST_F(SignOutTest, ASignOutWhosePurgeFailsChangesNothing) {
    saveRecoveryAudio();
    // Makes every delete on this table fail, so the purge, the first step of signing out, cannot
    // succeed.
    refuse("recovery_audio", "DELETE");

    time.run(m().account().signOut());

    EXPECT_EQ(notice(), "Sign-out was stopped because encrypted recovery audio could not be purged.");
    EXPECT_EQ(state(), Case::signedIn);
    EXPECT_TRUE(storedSession());
    // The server was not told either. The purge has to come before the logout, or a failure here
    // would leave the user half signed out with the audio still on disk.
    EXPECT_EQ(auth.logoutCount(), 0);
}

// ---- Export ----

TEST_F(SignOutTest, AnExportIsSavedWhereTheUserSays) {
    const auto target = std::filesystem::path(folder.filePath("export.json").toStdString());
    // The folder "missing" is not created, so opening a file in it fails after the export has
    // already been fetched.
    const auto nowhere = std::filesystem::path(folder.filePath("missing/export.json").toStdString());
    struct Row {
        const char* name;
        // An empty reply leaves the broker to its usual answer; a set one is queued for the next
        // request.
        std::optional<FakeReply> reply;
        // Where the user chooses to save; empty stands for a cancelled dialog.
        std::optional<std::filesystem::path> answer;
        std::string notice; // a prefix where the rest is the system's sentence
        bool written;
    };
    const Row rows[] = {
        {"saved", std::nullopt, target,
         "Your cloud account export was saved. Local dictation history remains on this computer.", true},
        {"cancelled", std::nullopt, std::nullopt, "", false},
        {"the broker has none", FakeReply::json(404, "{}"), target,
         "Account data could not be exported: Broker returned 404 is unavailable.", false},
        {"nowhere to write", std::nullopt, nowhere, "Account data could not be exported: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed before each row, or the file saved by the first one would still be there when
        // the later rows check that nothing was written.
        std::filesystem::remove(target);
        m().setStartupIssue(std::nullopt);
        if (row.reply)
            broker.scripted.push_back(*row.reply);
        saveFiles->answer = row.answer;
        saveFiles->asked.clear();

        time.run(m().account().exportAccountData());

        // Compares only as many characters as the row gives. For "nowhere to write" that is the 36
        // up to and including the space after the colon; the system's own sentence follows.
        EXPECT_EQ(notice().substr(0, row.notice.size()), row.notice);
        // An empty prefix matches every notice, so this line is what makes the cancelled row
        // require that there is none.
        EXPECT_EQ(notice().empty(), row.notice.empty());
        EXPECT_EQ(std::filesystem::exists(target), row.written);
        // The 404 row is the only one with a reply, so having a reply stands for a failed fetch
        // here. A row with a scripted success would need its own expected count.
        EXPECT_EQ(saveFiles->asked.size(), row.reply ? 0u : 1u) << "a failed fetch asks nothing";
    }
    // The list is cleared for each row, so this is the request from the last one, which did reach
    // the dialog.
    ASSERT_FALSE(saveFiles->asked.empty());
    EXPECT_EQ(saveFiles->asked[0].suggestedFileName, "Tolvane-account-export.json");
    EXPECT_EQ(saveFiles->asked[0].mimeType, "application/json");
    // Exports once more to a place that can be written, since the last row left no file to read.
    saveFiles->answer = target;
    time.run(m().account().exportAccountData());
    QFile file(QString::fromStdString(target.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"dictations":[]})")) << "the broker's bytes, as they came";
}

// Every file that holds the account, its dictations or its keys is the user's alone from the
// moment it exists, whatever the umask; the folders that hold them too.
class PrivateFilesTest : public SignOutTest {
public:
    void SetUp() override {
        // With this umask, files created with the usual modes come out as 0644 and folders as
        // 0755, readable by others. It must be set before the base SetUp, which already creates
        // files.
        previousUmask = ::umask(022);
        SignOutTest::SetUp();
    }
    void TearDown() override {
        // The umask belongs to the whole process, so it is put back for the tests that follow,
        // after the base has finished its own work.
        SignOutTest::TearDown();
        ::umask(previousUmask);
    }
    mode_t previousUmask = 0;
};

TEST_F(PrivateFilesTest, TheProgramsFilesAreTheUsersAloneAfterASessionAndAnExport) {
    // A synced entry, a saved recording and an export make the program write its different kinds
    // of files before the folder is walked.
    addEntry("tolvane", "Tolvane");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    saveRecoveryAudio();
    const auto exports = std::filesystem::path(folder.path().toStdString()) / "exports";
    std::filesystem::create_directory(exports); // the user's own folder, as the user made it
    const auto exported = exports / "Tolvane-account-export.json";
    saveFiles->answer = exported;
    time.run(m().account().exportAccountData());
    EXPECT_EQ(notice(),
              "Your cloud account export was saved. Local dictation history remains on this computer.");

    // The preferences (shortcuts, engines, window places) hold none of these and stay as
    // ordinary configuration.
    const auto root = std::filesystem::path(folder.path().toStdString());
    std::ostringstream listing;
    std::ostringstream exposed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).string();
        // rfind() with position 0 tests whether the path begins with "config". The exports folder
        // is skipped because the user made it, but the walk still goes into it, so the exported
        // file is checked.
        if (relative.rfind("config", 0) == 0 || entry.path() == exports)
            continue;
        // lstat() describes a link itself and does not follow it, so a link cannot pass on the
        // strength of its target's mode.
        struct stat status {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0) << relative;
        // Drops the file type and keeps the permission bits along with setuid, setgid and sticky,
        // so one of those set by mistake also fails the comparison.
        const unsigned mode = status.st_mode & 07777;
        listing << relative << " " << std::oct << mode << std::dec << "\n";
        const bool isFolder = S_ISDIR(status.st_mode);
        // The mode must match exactly: 0700 for a folder, 0600 for the rest. A file at 0644 is
        // listed, and so is one at 0400.
        if (mode != (isFolder ? 0700u : 0600u))
            exposed << relative << " " << std::oct << mode << std::dec << "\n";
    }
    // Guards against an empty walk: the export and the database must be among the files looked at,
    // or finding none exposed would mean nothing.
    EXPECT_NE(listing.str().find("exports/Tolvane-account-export.json"), std::string::npos) << listing.str();
    EXPECT_NE(listing.str().find(".sqlite"), std::string::npos) << listing.str();
    EXPECT_EQ(exposed.str(), "") << "every file:\n" << listing.str();
}

// ---- Deletion ----

TEST_F(SignOutTest, ADeletedAccountIsSignedOutEverywhere) {
    time.run(m().account().deleteAccount());
    EXPECT_EQ(notice(), "Your cloud account and subscription were deleted. Local history remains encrypted "
                        "on this computer.");
    EXPECT_EQ(m().account().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_FALSE(storedSession());
    // The synced records were removed along the way, so nothing is left over for a later sync or
    // start to finish.
    EXPECT_FALSE(m().preferences().libraryUnlinkPending());
    EXPECT_EQ(auth.logoutCount(), 0) << "a deleted account has no session to end";
}

TEST_F(SignOutTest, ADeletionTheBrokerRefusesKeepsTheAccount) {
    // The request itself succeeds with 200; it is the body's false that counts as a refusal, so
    // the app must not go by the status alone.
    broker.scripted.push_back(FakeReply::json(200, R"({"deleted":false})"));
    time.run(m().account().deleteAccount());
    EXPECT_EQ(notice(), "Account deletion failed: Account deletion is unavailable.");
    EXPECT_EQ(state(), Case::signedIn);
    EXPECT_TRUE(storedSession());
}

TEST_F(SignOutTest, AnUnlinkThatFailsAfterDeletionIsRetriedBeforeTheNextSync) {
    addEntry("tolvane", "Tolvane");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    // The deletion at the broker will succeed while removing the local sync records fails, so the
    // two end up out of step.
    refuse("library_sync_records", "DELETE");

    time.run(m().account().deleteAccount());

    EXPECT_EQ(m().account().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(m().library().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_EQ(notice(),
              "Your cloud account and subscription were deleted, but its synced library could not be "
              "removed from this computer yet: The local database could not be read or saved. Tolvane "
              "will try again before the library syncs. Local history remains encrypted on this computer.");
    // The unfinished removal is remembered in the preferences, which is how both the next sync and
    // the next start learn of it.
    EXPECT_TRUE(m().preferences().libraryUnlinkPending());
    EXPECT_FALSE(storedSession());

    // Another account signs in while the old library still cannot go: nothing is synced into it.
    signInAs("grace@example.org");
    // Syncing now could carry the deleted account's records into the new one, so the sync fails
    // with its own message for as long as the removal does.
    EXPECT_EQ(m().library().librarySyncState(),
              LibrarySyncState::failed("The deleted account's synced library could not be removed from this "
                                       "computer yet, so the library was not synced."));
    allow("library_sync_records", "DELETE");
    // The same call first finishes the removal, now that deletes work again, and then syncs, so
    // the flag is cleared and the state becomes synced.
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    EXPECT_FALSE(m().preferences().libraryUnlinkPending());
    EXPECT_EQ(m().library().librarySyncState().kind(), LibrarySyncState::Case::synced);
    EXPECT_EQ(m().store().library().dictionaryRules().size(), 1u) << "the user's own entry stays";
}

TEST_F(SignOutTest, AnUnlinkThatFailedIsFinishedByTheNextStart) {
    addEntry("tolvane", "Tolvane");
    m().library().syncLibrary();
    ASSERT_TRUE(syncIdle());
    refuse("library_sync_records", "DELETE");
    time.run(m().account().deleteAccount());
    // Confirms the starting point; without the flag set here, finding it cleared at the end would
    // prove nothing.
    ASSERT_TRUE(m().preferences().libraryUnlinkPending());
    allow("library_sync_records", "DELETE");

    // Builds a new model in place of the old one over the same stored data, as a restart would.
    // From here on m() is the new model.
    make();
    // A keyring slow to answer: start-up's key warm-up is still asking it when the unlink
    // needs the key.
    secrets->beforeCall = [](const char*) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    // No sync is asked for and nobody signs in again: start-up alone has to finish the removal.
    m().start();
    settle();

    EXPECT_FALSE(m().preferences().libraryUnlinkPending());
    EXPECT_EQ(m().store().library().dictionaryRules().size(), 1u) << "the user's own entry stays";
}

} // namespace
} // namespace tolvane
