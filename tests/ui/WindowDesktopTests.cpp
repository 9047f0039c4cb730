#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <map>
#include <optional>
#include <sstream>

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/DashboardWindowController.h"
#include "ui/shell/MenuBarController.h"
#include "ui/shell/ShellParts.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// xdotool's answer, trimmed; none when it failed.
std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class DashboardWindowOnDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        if (xdotool({QStringLiteral("get_num_desktops")}).value_or(QString()).toInt() < 2)
            GTEST_SKIP() << "the window manager offers a single workspace";
    }
    void TearDown() override { xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")}); }

    std::unique_ptr<DashboardWindowController> window() {
        return std::make_unique<DashboardWindowController>(m(), std::make_unique<QWidget>(), time.sleeps);
    }
    static std::optional<QString> desktopOf(QWidget& window) {
        return xdotool({QStringLiteral("get_desktop_for_window"), QString::number(window.winId())});
    }
    // Active as the window manager sees it, on that workspace.
    static bool activeOn(QWidget& window, const QString& desktop) {
        const QString id = QString::number(window.winId());
        return QTest::qWaitFor(
            [&] {
                return xdotool({QStringLiteral("getactivewindow")}) == id && desktopOf(window) == desktop;
            },
            5000);
    }
};

TEST_F(DashboardWindowOnDesktop, PresentingBringsItToTheCurrentWorkspace) {
    auto controller = window();
    QWidget& shown = *controller->window();
    controller->present();
    ASSERT_TRUE(activeOn(shown, QStringLiteral("0")));

    // Left open on another workspace.
    ASSERT_TRUE(xdotool({QStringLiteral("set_desktop"), QStringLiteral("1")}));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return xdotool({QStringLiteral("get_desktop")}) == QStringLiteral("1"); }));
    controller->present();
    EXPECT_TRUE(activeOn(shown, QStringLiteral("1")));

    // Closed, then asked for from yet another workspace.
    shown.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isVisible(); }));
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return xdotool({QStringLiteral("get_desktop")}) == QStringLiteral("0"); }));
    controller->present();
    EXPECT_TRUE(activeOn(shown, QStringLiteral("0")));
}

TEST_F(DashboardWindowOnDesktop, OpensWhereTheLastRunLeftIt) {
    storePreferences(R"({"Wendral.dashboard": [100, 40, 1000, 700]})");
    auto controller = window();
    controller->present();
    QWidget& shown = *controller->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isActiveWindow(); }, 5000));
    EXPECT_EQ(shown.pos(), QPoint(100, 40));
    EXPECT_EQ(shown.size(), QSize(1000, 700));
}

// A panel along the top of the screen (a dock window with a strut): the first window opens
// inside what the panel leaves, its title bar on the screen, never at a negative height.
class DashboardWindowUnderAPanel : public tolvane::testing::AppModelFixture {};

TEST_F(DashboardWindowUnderAPanel, TheFirstWindowOpensInsideTheWorkArea) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen->geometry();
    QWidget panel(nullptr, Qt::FramelessWindowHint);
    panel.setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    panel.setGeometry(whole.x(), whole.y(), whole.width(), 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(panel.winId()), QStringLiteral("-f"),
                 QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"), QStringLiteral("-set"),
                 QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                 QStringLiteral("0,0,40,0,0,0,0,0,0,%1,0,0").arg(whole.width() - 1)});
    ASSERT_TRUE(xprop.waitForFinished(5000) && xprop.exitCode() == 0);
    if (!QTest::qWaitFor([&] { return screen->availableGeometry().top() >= whole.top() + 40; }, 5000))
        GTEST_SKIP() << "the window manager keeps no room for a panel";
    const QRect workArea = screen->availableGeometry();

    DashboardWindowController controller(m(), std::make_unique<QWidget>(), time.sleeps);
    controller.present();
    QWidget& shown = *controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    // Framed, and fitted again with its frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return workArea.contains(shown.frameGeometry()); }, 5000))
        << "frame at " << shown.frameGeometry().y() << "+" << shown.frameGeometry().height() << " in a work area "
        << workArea.y() << "+" << workArea.height();
    EXPECT_GT(shown.geometry().top(), shown.frameGeometry().top()) << "the title bar is above the content";
}

// Where every shown widget of a window stands, in the window's coordinates.
std::map<QWidget*, QRect> placesIn(QWidget& window) {
    std::map<QWidget*, QRect> places;
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (widget->isVisible())
            places[widget] = QRect(widget->mapTo(&window, QPoint()), widget->size());
    return places;
}

class DashboardFirstFrame : public tolvane::testing::AppModelFixture {};

// A returning user whose setup is unfinished, on a desktop with no tray. The window's first frame
// is painted when the loop next turns, on the window manager's expose, or later: as present()
// leaves it, every widget already stands where it stays. The page's blocks ask for their further
// layout passes in later turns, and the expose came in between: the heading stood 7 px lower in
// the first frame (the notice's band still sized for the unshown width) and the banner's art lay
// across its text (its column as narrow).
TEST_F(DashboardFirstFrame, ShowsEveryWidgetWhereItStaysOnceLaidOut) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    permissionProbe->set(PermissionKind::microphone, PermissionState::denied);
    m().onboarding().setPresented(false);
    std::unique_ptr<QWidget> content = systemShellParts().dashboardContent(m(), MenuBarActions{});
    if (auto* view = qobject_cast<DashboardView*>(content.get()))
        view->continueOffline();
    DashboardWindowController controller(m(), std::move(content), time.sleeps);
    // Said once the window exists, as the tray's controller says it.
    m().setStartupIssue(MenuBarController::noTrayNotice.toStdString());
    // Started, and what it reads at its start (History among it) in, before the window shows, as
    // the program does: only the layout is left.
    m().start();
    settle();
    QWidget& window = *controller.window();
    controller.present();
    const std::map<QWidget*, QRect> first = placesIn(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    const std::map<QWidget*, QRect> settled = placesIn(window);
    std::ostringstream moved;
    for (const auto& [widget, place] : first) {
        const auto now = settled.find(widget);
        if (now == settled.end() || now->second == place)
            continue;
        moved << widget->metaObject()->className() << " \"" << widget->accessibleName().toStdString() << "\" from "
              << place.x() << "," << place.y() << " " << place.width() << "x" << place.height() << " to "
              << now->second.x() << "," << now->second.y() << " " << now->second.width() << "x"
              << now->second.height() << "\n";
    }
    EXPECT_EQ(moved.str(), "") << "moved after the window was shown";
}

TEST_F(DashboardWindowOnDesktop, AForwardedLaunchIdentifierNamesTheWindow) {
    auto controller = window();
    QWidget& shown = *controller->window();
    controller->present(std::string("tolvane-second-copy_TIME0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.isVisible(); }, 5000));
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(shown.winId()), QStringLiteral("_NET_STARTUP_ID")});
    ASSERT_TRUE(xprop.waitForFinished(5000));
    EXPECT_TRUE(xprop.readAllStandardOutput().contains("\"tolvane-second-copy_TIME0\""));
}

} // namespace
