// The settings page on a real X display: the keyboard reaches every control, switches, pickers
// and fields carry names, and the accessibility bus never reads a typed password.

#include "KeyboardReach.h"
#include "app/AppModelFixture.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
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

// Shows the settings page in a real window and examines it from outside: by walking it with Tab,
// and by reading it over the accessibility bus as another program would. Tests are skipped unless
// Qt runs on X, and the bus test also when no bus answers. Each sets the account to signed out
// before building the page, so that the sign-in form with its password field is what gets
// examined.
bool onXServer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

class SettingsDesktopTest : public AppModelFixture {
protected:
    void SetUp() override {
        if (!onXServer())
            GTEST_SKIP() << "no X display: run inside scripts/with-desktop";
    }
};

TEST_F(SettingsDesktopTest, TheKeyboardReachesEveryNamedControl) {
    m().account().setAccountState(CustomerAccountState::signedOut());
    SettingsScreen page(m());
    page.resize(980, 680);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    for (QWidget* control : keyboardControls(page)) {
        // Buttons are not asked for a name, because Qt offers a button's own text when none is
        // set. A switch, a combo box or a field has no such label to fall back on.
        const bool needsName = qobject_cast<ToggleSwitch*>(control) || qobject_cast<QComboBox*>(control) ||
                               qobject_cast<QLineEdit*>(control);
        if (needsName) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
    const auto missing = unreachedByTab(page);
    EXPECT_TRUE(missing.empty()) << describeWidgets(missing);
}

TEST_F(SettingsDesktopTest, TheAccessibilityBusReadsNoPassword) {
    m().account().setAccountState(CustomerAccountState::signedOut());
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
    // Scrolled into view and in the active window, the field can take the focus, and the bus
    // lookup below finds it by that focus alone.
    page.scrollArea()->ensureWidgetVisible(password);
    page.activateWindow();
    password->setFocus();
    const std::string secret = "Marker-Pa55word-7Q";
    QTest::keyClicks(password, QString::fromStdString(secret));
    // The whole secret must be in the field before the bus is read; otherwise not finding it there
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->text().size() == static_cast<int>(secret.size()); }, 5000));

    std::optional<std::string> title;
    std::optional<std::string> value;
    // The bus may lag behind the focus change, so a missing application, a missing focused
    // element, another title or an exception all mean trying again, for up to ten seconds. Title
    // and value live outside the lambda so that the last ones read remain for the checks below.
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
    // A field that gives no value passes as empty. The message reads the value only on failure,
    // when it holds the secret and is therefore present.
    EXPECT_EQ(value.value_or("").find(secret), std::string::npos) << *value;
}

} // namespace
