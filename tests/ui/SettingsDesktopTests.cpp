// The settings page on a real X display: the keyboard reaches every control, switches, pickers
// and fields carry names, and the accessibility bus never reads a typed password.

#include "app/AppModelFixture.h"
#include "platform/linux/AtspiAccessibility.h"
#include "support/EventLoop.h"
#include "ui/components/Controls.h"
#include "ui/settings/AccountPanel.h"
#include "ui/settings/SettingsScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <set>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::testing;
using namespace tolvane::ui;

namespace {

bool onXServer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::set<QWidget*> keyboardControls(QWidget& root) {
    std::set<QWidget*> controls;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget);
        if (control && widget->isVisibleTo(&root) && widget->isEnabled() && widget->focusPolicy() & Qt::TabFocus)
            controls.insert(widget);
    }
    return controls;
}

// Tabs round the window once, waiting for each key the accessibility bus holds; answers the
// controls the keyboard did not reach.
std::set<QWidget*> unreachedByTab(QWidget& root) {
    std::set<QWidget*> missing = keyboardControls(root);
    root.activateWindow();
    if (!QTest::qWaitFor([&] { return root.isActiveWindow(); }, 5000))
        return keyboardControls(root);
    for (int press = 0; press < 400 && !missing.empty(); ++press) {
        QWidget* focused = QApplication::focusWidget();
        if (focused)
            missing.erase(focused);
        QTest::keyClick(focused ? focused : &root, Qt::Key_Tab);
        static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() != focused; }, 2000));
    }
    return missing;
}

std::string names(const std::set<QWidget*>& widgets) {
    std::string all;
    for (QWidget* widget : widgets)
        all += widget->metaObject()->className() + std::string(" '") + widget->accessibleName().toStdString() + "' ";
    return all;
}

class SettingsDesktopTest : public AppModelFixture {
protected:
    void SetUp() override {
        if (!onXServer())
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    }
};

TEST_F(SettingsDesktopTest, TheKeyboardReachesEveryNamedControl) {
    m().setAccountState(CustomerAccountState::signedOut());
    SettingsScreen page(m());
    page.resize(980, 680);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    for (QWidget* control : keyboardControls(page)) {
        const bool needsName = qobject_cast<ToggleSwitch*>(control) || qobject_cast<QComboBox*>(control) ||
                               qobject_cast<QLineEdit*>(control);
        if (needsName) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
    const auto missing = unreachedByTab(page);
    EXPECT_TRUE(missing.empty()) << names(missing);
}

TEST_F(SettingsDesktopTest, TheAccessibilityBusReadsNoPassword) {
    m().setAccountState(CustomerAccountState::signedOut());
    SettingsScreen page(m());
    page.resize(980, 680);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto accessibility = std::make_shared<AtspiAccessibility>();
    if (!accessibility->probe().available)
        GTEST_SKIP() << "no accessibility bus: run inside scripts/with-desktop";

    QLineEdit* password = nullptr;
    for (QLineEdit* field : page.accountPanel()->findChildren<QLineEdit*>())
        if (field->accessibleName() == QStringLiteral("Password"))
            password = field;
    ASSERT_NE(password, nullptr);
    page.scrollArea()->ensureWidgetVisible(password);
    page.activateWindow();
    password->setFocus();
    const std::string secret = "Marker-Pa55word-7Q";
    QTest::keyClicks(password, QString::fromStdString(secret));
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->text().size() == static_cast<int>(secret.size()); }, 5000));

    std::optional<std::string> title;
    std::optional<std::string> value;
    const bool read = QTest::qWaitFor(
        [&] {
            try {
                const auto application = runTask(accessibility->applicationForProcess(getpid()));
                if (!application)
                    return false;
                const auto focused =
                    runTask(accessibility->elementAttribute(*application, ElementAttribute::focusedUIElement));
                if (!focused)
                    return false;
                title = runTask(accessibility->stringAttribute(*focused, StringAttribute::title));
                value = runTask(accessibility->stringAttribute(*focused, StringAttribute::value));
                return title == "Password";
            } catch (const std::exception&) {
                return false;
            }
        },
        10000);
    ASSERT_TRUE(read) << title.value_or("(none)");
    EXPECT_EQ(value.value_or("").find(secret), std::string::npos) << *value;
}

} // namespace
