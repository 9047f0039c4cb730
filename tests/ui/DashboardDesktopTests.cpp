/*
 * Walks the dashboard's focus with Tab presses on an X display, then reads the same window back
 * over the accessibility bus and compares names, roles and selected state. Where the display, the
 * bus or this process's entry on it is missing, the test skips instead of failing.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/StandInPages.h"
#include "OwnAccessibleTree.h"
#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "ui/shell/DashboardSidebar.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/DashboardWorkbench.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

using AccessibleNode = tolvane::testing::AccessibleNode;
using tolvane::testing::readOwnTree;

class DashboardDesktopTest : public tolvane::testing::AppModelFixture {};

} // namespace

TEST_F(DashboardDesktopTest, TabReachesEveryControlInReadingOrderAndTheBusReadsTheirNames) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";

    m().onboarding().setPresented(false);
    DashboardView view(m(), tolvane::testing::standInPages(), {QStringLiteral("tolvane")});
    view.continueOffline();
    // This issue brings up a notice bar with both an action and a dismiss button, which the
    // expected order below counts on.
    m().setStartupIssue("Local history could not be read: the keyring is locked.");
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    DashboardWorkbench* bench = view.workbench();
    ASSERT_NE(bench, nullptr);

    std::vector<QWidget*> expected;
    expected.push_back(bench->sidebar()->brandButton());
    for (DashboardNavigationLabel* row : bench->sidebar()->rows())
        expected.push_back(row);
    expected.push_back(bench->noticeBar()->actionButton());
    expected.push_back(bench->noticeBar()->dismissButton());

    expected.front()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expected.front()->hasFocus(); }));
    std::vector<QString> reached{expected.front()->accessibleName()};
    // With n controls there are n presses and n + 1 names: the last press must wrap from the
    // dismiss button to the brand button.
    for (std::size_t i = 1; i <= expected.size(); ++i) {
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        // While an accessibility client listens for keys, Qt hands each key to the bus first
        // and delivers it when the bus answers: wait for the focus to move.
        static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, 3000));
        // A focus that stayed put for 3 seconds is not failed here; its name repeats in the list,
        // and the comparison below shows where the walk stopped.
        reached.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName() : QString());
    }
    std::vector<QString> names;
    for (QWidget* widget : expected)
        names.push_back(widget->accessibleName());
    names.push_back(names.front()); // and round again
    EXPECT_EQ(reached, names);

    // A result of 1 means the library was already initialised, so only greater values are
    // failures.
    if (!atspi_is_initialized() && atspi_init() > 1)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    std::vector<AccessibleNode> nodes;
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Qt answers the bus from this thread's event loop. Reading here would block the very loop
        // that must reply, so the read runs on another thread while this one handles events.
        auto reading = std::async(std::launch::async, readOwnTree);
        while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        nodes = reading.get();
        // The tree can reach the bus late, so reading repeats, at most 50 times, until a Settings
        // node appears.
        if (std::any_of(nodes.begin(), nodes.end(), [](const AccessibleNode& node) { return node.name == "Settings"; }))
            break;
        QTest::qWait(100);
    }
    if (nodes.empty())
        GTEST_SKIP() << "this process is not on the accessibility bus: run inside scripts/with-desktop";

    const auto find = [&](const std::string& name) -> const AccessibleNode* {
        for (const AccessibleNode& node : nodes)
            if (node.name == name)
                return &node;
        return nullptr;
    };
    for (const char* name : {"Tolvane Home", "History", "Dictionary", "Snippets", "Writing Studio", "Scratchpad",
                             "Insights",
                             "Settings", "Try again", "Dismiss"}) {
        const AccessibleNode* node = find(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->role, "push button") << name;
    }
    // The home destination's row is titled History, and nothing in this test has left home.
    EXPECT_TRUE(find("History")->selected);
    EXPECT_FALSE(find("Settings")->selected);
}
