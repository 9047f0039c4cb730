// The tray menu on the dashboard window, on a desktop without a tray: opened and used with the
// pointer through the X server, as a user of openbox or stock GNOME would.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>
#include <vector>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "support/EventLoop.h"
#include "support/FakeRunningInstances.h"
#include "ui/shell/DashboardWindowController.h"
#include "ui/shell/StatusMenuButton.h"
#include "ui/shell/WendralAppDelegate.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

// Sends a real left click through xdotool and returns false when the tool does not start, takes
// over ten seconds or exits with an error. waitForFinished() blocks without running the event
// loop, so the widgets see the click only after the caller goes back to waiting for its effect.
bool clickAt(const QPoint& global) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

class WindowMenuDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }
    // The delegate must go first, since its callbacks use the fixture's model and exitCodes. Left
    // to the destructor, members go in reverse order of declaration, so exitCodes would be gone
    // while the delegate still stood.
    void TearDown() override { launched.reset(); }

    // The real dashboard, pill and tray item over the fixture's model.
    WendralAppDelegate& launch() {
        WendralAppDelegate::Environment environment;
        environment.arguments = {"tolvane"};
        environment.model = [this]() -> AppModel& { return m(); };
        environment.prepareUpdates = [] {};
        environment.updatesConfigured = [] { return false; };
        environment.canCheckForUpdates = [] { return false; };
        environment.checkForUpdates = [] {};
        environment.parts = systemShellParts();
        environment.instances = std::make_shared<tolvane::testing::FakeRunningInstances>();
        environment.self = RunningCopy{400, "/usr/bin/tolvane"};
        // A question about discarding is answered yes at once, before the empty closer is
        // returned, so a quit cannot stall on a dialog.
        environment.askDiscard = [](QWidget*, const std::string&, std::function<void(bool)> answered) {
            answered(true);
            return std::function<void()>();
        };
        // Quitting is only recorded, which lets the test process outlive the click on Quit and
        // check the exit status.
        environment.exit = [this](int code) { exitCodes.push_back(code); };
        environment.reportFatal = [](const std::string&) {};
        launched = std::make_unique<WendralAppDelegate>(std::move(environment));
        return *launched;
    }

    std::unique_ptr<WendralAppDelegate> launched;
    std::vector<int> exitCodes;
};

TEST_F(WindowMenuDesktop, WithoutATrayTheWindowCarriesTheMenuAndQuitsThroughIt) {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray host; the test is of one without";
    m().onboarding().setPresented(false);
    WendralAppDelegate& app = launch();
    app.handleDidFinishLaunching();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return app.isRunning(); }, 10s));
    QWidget* window = app.dashboardWindow()->window();
    // The window manager grants activation in its own time, so being visible is not enough before
    // the pointer is used.
    ASSERT_TRUE(
        tolvane::testing::waitUntil([&] { return window->isVisible() && window->isActiveWindow(); }, 10s));

    auto* button = window->findChild<StatusMenuButton*>();
    ASSERT_TRUE(button) << "the window offers the tray menu";
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return button->isVisible(); }, 5s));
    EXPECT_EQ(button->accessibleName(), StatusMenuButton::accessibleTitle);

    ASSERT_TRUE(clickAt(button->mapToGlobal(button->rect().center())));
    QMenu& menu = button->menu();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return menu.isVisible(); }, 10s));
    // The tray's items, from the same model: the engines, polish, Local only, Open and Quit.
    QStringList titles;
    for (QAction* action : menu.actions())
        titles << action->text();
    // filter() matches anywhere in a title, so each prefix must occur in exactly one of them: a
    // missing entry gives 0 and a duplicated one 2, and both fail.
    for (const QString& prefix :
         {QStringLiteral("Speech · "), QStringLiteral("Cleanup · "), QStringLiteral("Polish · ")})
        EXPECT_TRUE(titles.filter(prefix).size() == 1) << prefix.toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Local only")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Open Tolvane")));
    QAction* quit = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == QLatin1String("Quit Tolvane"))
            quit = action;
    ASSERT_TRUE(quit);

    EXPECT_TRUE(exitCodes.empty());
    // actionGeometry() is in the menu's own coordinates, hence the mapping to the screen. It
    // describes what the user sees only once the menu is laid out, so this click has to follow the
    // wait for visibility.
    ASSERT_TRUE(clickAt(menu.mapToGlobal(menu.actionGeometry(quit).center())));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return !exitCodes.empty(); }, 10s))
        << "the click reached Quit";
    // Comparing the whole vector also proves that a single click asked for a single exit, with
    // status 0.
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(menu.isVisible());
}

} // namespace
