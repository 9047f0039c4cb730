#include <gtest/gtest.h>

#include "app/AppModel.h"
#include "app/AppModelFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include "app/AppPreferences.h"
#include "cloud/SessionStore.h"
#include "dictation/DictationController.h"
#include "support/FakeSaveFileChooser.h"

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

using Case = CustomerAccountState::Case;

class SignOutTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useCloud();
        signInAs("ada@example.org");
    }

    bool storedSession() { return time.run(sessionStore()->readFromKeychain()).has_value(); }
    std::string notice() { return model().startupIssue().value_or(""); }
};

// ---- Sign-out ----

TEST_F(SignOutTest, SignOutPurgesRecoveryAudioThenForgetsTheSession) {
    saveRecoveryAudio();
    ASSERT_EQ(store().history().recoveryAudioItems().size(), 1u);

    time.run(model().signOut());

    EXPECT_TRUE(store().history().recoveryAudioItems().empty());
    EXPECT_EQ(model().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(model().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_TRUE(model().librarySyncConflicts().empty());
    EXPECT_FALSE(storedSession());
    EXPECT_EQ(auth().logoutCount(), 1);
}

TEST_F(SignOutTest, ASignOutWhosePurgeFailsChangesNothing) {
    saveRecoveryAudio();
    refuse("recovery_audio", "DELETE");

    time.run(model().signOut());

    EXPECT_EQ(notice(), "Sign-out was stopped because encrypted recovery audio could not be purged.");
    EXPECT_EQ(model().accountState().kind(), Case::signedIn);
    EXPECT_TRUE(storedSession());
    EXPECT_EQ(auth().logoutCount(), 0);
}

// ---- Export ----

TEST_F(SignOutTest, AnExportIsSavedWhereTheUserSays) {
    QTemporaryDir folder;
    const auto target = std::filesystem::path(folder.filePath("export.json").toStdString());
    struct Row {
        const char* name;
        std::function<void(SignOutTest&)> arrange;
        std::optional<std::filesystem::path> answer;
        std::string notice;
        bool written;
    };
    const Row rows[] = {
        {"saved", [](SignOutTest&) {}, target,
         "Your cloud account export was saved. Local dictation history remains on this computer.", true},
        {"cancelled", [](SignOutTest&) {}, std::nullopt, "", false},
        {"the broker has nothing", [](SignOutTest& t) { t.broker().scripted.push_back(FakeReply::json(404, "{}")); },
         target, "Account data could not be exported: Broker returned 404 is unavailable.", false},
        {"nowhere to write", [](SignOutTest&) {}, std::filesystem::path(folder.filePath("missing/export.json").toStdString()),
         "Account data could not be exported: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(target);
        model().setStartupIssue(std::nullopt);
        row.arrange(*this);
        saveFileChooser()->answer = row.answer;
        saveFileChooser()->asked.clear();

        time.run(model().exportAccountData());

        EXPECT_EQ(notice().substr(0, row.notice.size()), row.notice);
        EXPECT_EQ(notice().empty(), row.notice.empty());
        EXPECT_EQ(std::filesystem::exists(target), row.written);
        if (row.written) {
            QFile file(QString::fromStdString(target.string()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray(R"({"dictations":[]})"));
            ASSERT_EQ(saveFileChooser()->asked.size(), 1u);
            EXPECT_EQ(saveFileChooser()->asked[0].suggestedFileName, "Tolvane-account-export.json");
            EXPECT_EQ(saveFileChooser()->asked[0].mimeType, "application/json");
        }
    }
}

// ---- Deletion ----

TEST_F(SignOutTest, ADeletedAccountSignsOutEverywhere) {
    time.run(model().deleteAccount());
    EXPECT_EQ(notice(), "Your cloud account and subscription were deleted. Local history remains encrypted on this computer.");
    EXPECT_EQ(model().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(model().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_FALSE(storedSession());
    EXPECT_FALSE(model().preferences().libraryUnlinkPending());
}

TEST_F(SignOutTest, ADeletionTheBrokerRefusesKeepsTheAccount) {
    broker().scripted.push_back(FakeReply::json(200, R"({"deleted":false})"));
    time.run(model().deleteAccount());
    EXPECT_EQ(notice(), "Account deletion failed: Account deletion is unavailable.");
    EXPECT_EQ(model().accountState().kind(), Case::signedIn);
    EXPECT_TRUE(storedSession());
}

TEST_F(SignOutTest, AnUnlinkThatFailsAfterDeletionIsRetriedLater) {
    refuse("library_sync_records", "DELETE");
    time.run(model().deleteAccount());
    EXPECT_EQ(model().accountState(), CustomerAccountState::signedOut());
    EXPECT_EQ(model().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_NE(notice().find("could not be removed from this computer yet"), std::string::npos) << notice();
    EXPECT_TRUE(model().preferences().libraryUnlinkPending());
    EXPECT_FALSE(model().retryPendingLibraryUnlink());

    allow("library_sync_records", "DELETE");
    EXPECT_TRUE(model().retryPendingLibraryUnlink());
    EXPECT_FALSE(model().preferences().libraryUnlinkPending());
}

} // namespace
} // namespace tolvane
