/*
 * Shows the sign-in screen on a real X display and checks it as a keyboard user and an
 * accessibility client would meet it. The test types an e-mail and a marker password, walks the
 * focus chain with Tab, then reads this process's own tree back over the accessibility bus. The
 * typing has to come first, since the last checks look for the e-mail in the tree and for the
 * marker's absence. Without an X display or a usable bus the test skips instead of failing.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "OwnAccessibleTree.h"
#include "app/AppModelFixture.h"
#include "ui/settings/SignInControls.h"
#include "ui/settings/SignInScreen.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

using Node = tolvane::testing::AccessibleNode;
using tolvane::testing::readOwnTree;

class SignInDesktopTest : public tolvane::testing::AppModelFixture {};

} // namespace

TEST_F(SignInDesktopTest, TabReachesEveryControlAndTheBusReadsNamesButNoPassword) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X display: run inside scripts/with-desktop";

    m().account().setAccountState(CustomerAccountState::signedOut());
    // The preview flag keeps the forms up and offers Apple and Google whatever the service
    // enables, so the Tab walk meets both buttons.
    SignInScreen screen(m(), [] {}, {QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
    screen.resize(1100, 760);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    settle();

    QLineEdit* email = screen.field(SignInField::email)->edit();
    QLineEdit* password = screen.field(SignInField::password)->edit();
    email->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->hasFocus(); }));
    QTest::keyClicks(email, QStringLiteral("ada@example.org"));
    password->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->hasFocus(); }));
    QTest::keyClicks(password, QStringLiteral("MARKERsecret9"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->text() == QStringLiteral("MARKERsecret9"); }));

    // The expected set comes from the live widgets, so a button or field added later joins the
    // walk by itself. Hidden and disabled ones are left out because Tab skips them.
    std::set<QWidget*> expected;
    for (QWidget* widget : screen.findChildren<QWidget*>())
        if (widget->isVisible() && widget->focusPolicy() & Qt::TabFocus && widget->isEnabled() &&
            (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)))
            expected.insert(widget);
    ASSERT_GE(expected.size(), 9u) << "Apple, Google, two fields, Forgot?, Sign in, two methods, two links";

    std::set<QWidget*> reached;
    // Twice as many presses as controls leaves room for other focus stops, yet still ends the walk
    // when some control can't be reached.
    for (std::size_t i = 0; i < expected.size() * 2 && reached.size() < expected.size(); ++i) {
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        // While an accessibility client listens for keys, Qt hands each key to the bus first.
        static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() != before; }, 3000));
        if (QWidget* now = QApplication::focusWidget()) {
            reached.insert(now);
            if (qobject_cast<QLineEdit*>(now)) {
                EXPECT_FALSE(now->accessibleName().isEmpty()) << "a field without a name";
            }
        }
    }
    for (QWidget* widget : expected)
        EXPECT_TRUE(reached.count(widget)) << widget->accessibleName().toStdString()
                                           << (qobject_cast<QAbstractButton*>(widget)
                                                   ? qobject_cast<QAbstractButton*>(widget)->text().toStdString()
                                                   : std::string());

    // atspi_init() returns 0 on success and 1 when already initialised, so only larger values mean
    // failure.
    if (!atspi_is_initialized() && atspi_init() > 1)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";
    std::vector<Node> nodes;
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The tree is read on another thread because the answers come from this process: Qt serves
        // the bus from the main event loop, and a blocking read here would wait for itself.
        auto reading = std::async(std::launch::async, readOwnTree);
        while (reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        nodes = reading.get();
        if (std::any_of(nodes.begin(), nodes.end(), [](const Node& node) { return node.name == "Password"; }))
            break;
        QTest::qWait(100);
    }
    if (nodes.empty())
        GTEST_SKIP() << "this process is not on the accessibility bus: run inside scripts/with-desktop";

    // Controls, not the visible labels above the fields.
    const auto named = [&](const std::string& name) {
        return std::count_if(nodes.begin(), nodes.end(),
                             [&](const Node& node) { return node.name == name && node.role != "label"; });
    };
    EXPECT_EQ(named("Email"), 1);
    EXPECT_EQ(named("Password"), 1);
    EXPECT_GE(named("Continue with Apple"), 1);
    EXPECT_GE(named("Sign in"), 1);
    // Names and text are both searched, since a password could leak through either property.
    for (const Node& node : nodes) {
        EXPECT_EQ(node.name.find("MARKER"), std::string::npos) << node.role;
        EXPECT_EQ(node.text.find("MARKER"), std::string::npos) << node.role << " " << node.name;
        EXPECT_EQ(node.text.find("friday"), std::string::npos) << "the river is not in the tree";
    }
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const Node& node) { return node.text.find("ada@example.org") != std::string::npos; }))
        << "the bus does read the e-mail field";
}
