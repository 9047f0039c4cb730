#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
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
