#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include "app/AppModelFixture.h"
#include "ui/shell/DashboardWindowController.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// xdotool's answer, trimmed; empty when it failed.
QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class DashboardWindowOnDesktop : public tolvane::testing::AppModelFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
        if (xdotool({QStringLiteral("get_num_desktops")}).toInt() < 2)
            GTEST_SKIP() << "the window manager offers a single workspace";
    }
    void TearDown() override { xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")}); }

    std::unique_ptr<DashboardWindowController> window() {
        return std::make_unique<DashboardWindowController>(m(), std::make_unique<QWidget>(), time.sleeps);
    }
    static QString desktopOf(QWidget& window) {
        return xdotool({QStringLiteral("get_desktop_for_window"), QString::number(window.winId())});
    }
    static bool activeOn(QWidget& window, const QString& desktop) {
        return QTest::qWaitFor([&] { return window.isActiveWindow() && desktopOf(window) == desktop; }, 5000);
    }
};

TEST_F(DashboardWindowOnDesktop, PresentingBringsItToTheCurrentWorkspace) {
    auto controller = window();
    QWidget& shown = *controller->window();
    controller->present();
    ASSERT_TRUE(activeOn(shown, QStringLiteral("0")));

    // Left open on another workspace.
    ASSERT_FALSE(xdotool({QStringLiteral("set_desktop"), QStringLiteral("1")}).isNull());
    ASSERT_TRUE(
        QTest::qWaitFor([] { return xdotool({QStringLiteral("get_desktop")}) == QLatin1String("1"); }));
    controller->present();
    EXPECT_TRUE(activeOn(shown, QStringLiteral("1")));

    // Closed, then asked for from yet another workspace.
    shown.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isVisible(); }));
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return xdotool({QStringLiteral("get_desktop")}) == QLatin1String("0"); }));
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

} // namespace
