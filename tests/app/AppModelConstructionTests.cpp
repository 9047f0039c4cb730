#include "app/AppModelFixture.h"

#include "app/ModifierShortcutMonitor.h"

namespace tolvane::testing {
namespace {

using Construction = AppModelFixture;

TEST_F(Construction, ANewModelIsInertUntilStarted) {
    auto& model = make();

    EXPECT_FALSE(model.started());
    EXPECT_EQ(model.selectedDestination(), DashboardDestination::home);
    EXPECT_EQ(model.startupIssue(), std::nullopt);
    EXPECT_EQ(model.account().accountState(), CustomerAccountState::unavailable());
    EXPECT_EQ(model.account().accountSignInCapabilities(), AccountSignInCapabilities{});
    EXPECT_EQ(model.library().librarySyncState(), LibrarySyncState::signedOut());
    EXPECT_EQ(model.engines().mistralConnection(), MistralConnectionState::notConfigured);
    EXPECT_EQ(model.library().engineLearningSnapshot(), EngineLearningSnapshot::fromRules({}));
    EXPECT_TRUE(model.engines().speechAvailability().empty());
    EXPECT_EQ(model.dictation().state(), DictationState::idle());
    // Nothing is read from the system before start: every permission is still undetermined
    // and the shortcut monitor does not run.
    EXPECT_EQ(permissionProbe->reads, 0);
    for (auto kind : {PermissionKind::microphone, PermissionKind::accessibility, PermissionKind::inputMonitoring,
                      PermissionKind::speechRecognition})
        EXPECT_EQ(model.permissions().state(kind), PermissionState::notDetermined);
    EXPECT_FALSE(model.shortcutMonitor().isRunning());
    EXPECT_FALSE(keys->running());
}

TEST_F(Construction, AStoreThatCannotOpenFallsBackToMemoryWithTheNotice) {
    // The data folder is a plain file, so no database can be made inside it.
    QFile blocker(folder.path() + "/share");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto& model = make();

    EXPECT_EQ(notice(), "Local storage could not open. This session is using temporary memory only.");
    // The session still keeps what is said in it.
    EXPECT_NO_THROW(model.store().history().expireRecoveryAudio(wallClock->now()));

    // It lasts the whole run: a later notice (a desktop with no tray) waits behind it until the
    // user has read and closed it, and is not lost.
    model.setStartupIssue("The desktop shows no tray icons: start Tolvane again to reopen this window.");
    EXPECT_EQ(notice(), "Local storage could not open. This session is using temporary memory only.");
    model.dismissStartupIssue();
    EXPECT_EQ(notice(), "The desktop shows no tray icons: start Tolvane again to reopen this window.");
    model.dismissStartupIssue();
    EXPECT_EQ(model.startupIssue(), std::nullopt);
}

TEST_F(Construction, AnEqualNoticeNotifiesNobody) {
    auto& model = make();
    countNotifications();
    model.setStartupIssue("first");
    EXPECT_EQ(notifications(AppModel::Field::startupIssue), 1);
    model.setStartupIssue("first");
    EXPECT_EQ(notifications(AppModel::Field::startupIssue), 1) << "an equal value notifies nobody";
}

} // namespace
} // namespace tolvane::testing
