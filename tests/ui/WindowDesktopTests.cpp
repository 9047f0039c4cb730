#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <optional>

#include "app/AppModelFixture.h"
#include "ui/shell/DashboardWindowController.h"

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
