/*
 * Runs the tray controller against a fake watcher on a real session bus and reads back what a
 * desktop panel would see. The controller registers its item with the watcher; the test takes the
 * item's service name from there, asks for its properties, follows the Menu property to the
 * exported menu and sends click events to it. Clicks are judged by their effect on the model or on
 * a counter. The watcher has to be running before the controller is created, and without an X
 * display or a session bus the test is skipped.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

#include "app/AppModelFixture.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "ui/shell/MenuBarController.h"

namespace tolvane::testing {
namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// One node of the exported menu.
struct MenuNode {
    // Sent back in an Event call to say which item was clicked.
    int id = 0;
    QVariantMap properties;
    std::vector<MenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // Searches depth first and wants the whole label, so "Clean" does not stop at "Polish ·
    // Clean". The pointer leads into this tree and is valid only while the tree lives.
    const MenuNode* find(const QString& text) const {
        if (label() == text)
            return this;
        for (const MenuNode& child : children)
            if (const MenuNode* found = child.find(text))
                return found;
        return nullptr;
    }
};

// Each node is a structure of id, property map and an array of children, and each child is wrapped
// in a variant that holds the same structure, hence the recursion. Reading moves the argument's
// position even though it is const, so fields have to be taken once and in wire order.
MenuNode readNode(const QDBusArgument& argument) {
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Tests the condition before the deadline, so one that already holds succeeds even with no time
// left. The 20 ms only cap a round of event handling; with nothing pending the loop goes straight
// on to the next test.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reads the tray item the way a panel does: over its own bus connection, asynchronously, so
// the application's main thread keeps serving while the test waits.
class TrayDesktopTest : public AppModelFixture {
protected:
    // GTEST_SKIP returns from here and keeps the test body from running, but TearDown still runs,
    // with no controller made.
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display: run through scripts/with-desktop with QT_QPA_PLATFORM=xcb";
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus: run through scripts/with-desktop";
        if (!watcher.start())
            GTEST_SKIP() << watcher.error().toStdString();
    }
    void TearDown() override {
        // Destroyed first, while the model, the actions and the watcher it works with still exist.
        controller.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-test-host"));
    }

    // The first call opens a connection under this name and later calls get the same one back,
    // until TearDown closes it.
    QDBusConnection host() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-test-host"));
    }

    // Empty only when the wait runs out. A D-Bus error arrives as an ordinary message of type
    // ErrorMessage, so callers have to check the type before they read arguments.
    std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = host().asyncCall(message, 10000);
        if (!waitFor([&] { return pending.isFinished(); }))
            return std::nullopt;
        return pending.reply();
    }
    // Get wraps its result in a variant, which is unpacked here. On failure the result is an
    // invalid QVariant, which reads as an empty string and so fails a comparison instead of
    // crashing.
    QVariant property(const QString& service, const QString& name) {
        const auto reply = call(service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"), {itemInterface, name});
        if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().isEmpty())
            return {};
        return reply->arguments().first().value<QDBusVariant>().variant();
    }
    QString toolTipTitle(const QString& service) {
        const QDBusArgument argument = property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon, title, subtitle;
        argument.beginStructure();
        argument >> icon;
        argument.beginArray();
        // The icon pixmaps come before the title on the wire, so they have to be read through and
        // dropped to reach it.
        while (!argument.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> subtitle;
        argument.endStructure();
        return title;
    }
    std::optional<MenuNode> layout(const QString& service, const QString& menuPath) {
        // Gives the application its chance to bring the menu up to date before it is read; the
        // reply does not matter.
        call(service, menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
        // Parent 0 is the root, depth -1 asks for all levels and an empty list for all properties.
        // The reply carries a revision number first, so the tree is argument 1.
        const auto reply =
            call(service, menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (!reply || reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() < 2)
            return std::nullopt;
        return readNode(reply->arguments().at(1).value<QDBusArgument>());
    }

    FakeStatusNotifierWatcher watcher;
    int opened = 0;
    // Only the first callback is observed; the others do nothing or answer false.
    ui::MenuBarActions actions{[this] { ++opened; }, [] {}, [] { return false; }, [] { return false; },
                               [] {}};
    std::unique_ptr<ui::MenuBarController> controller;
};

TEST_F(TrayDesktopTest, ExportsTheItemAndItsMenuAndRunsAClickedItem) {
    // Models and level are set before the controller exists, so the labels expected below do not
    // depend on defaults.
    m().preferences().setSpeechModelID("assemblyai.streaming");
    m().permissions().refresh();
    m().preferences().setCleanupModelID("deterministic.local");
    m().preferences().setCleanupLevel(CleanupLevel::light);
    controller = std::make_unique<ui::MenuBarController>(m(), actions);
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(notice(), "");
    // Registration travels over the bus and arrives later; without this wait first() could be
    // called on an empty list.
    ASSERT_TRUE(waitFor([&] { return !watcher.items().isEmpty(); })) << "the item never registered";
    const QString service = watcher.items().first();

    EXPECT_EQ(property(service, QStringLiteral("Status")).toString(), "Active");
    EXPECT_EQ(toolTipTitle(service), "Tolvane · Ready");
    m().dictation().showStateForTests(DictationState::inserting());
    // Each round asks for the tool tip again over the bus, since the new state may take a moment
    // to reach the item.
    ASSERT_TRUE(waitFor([&] { return toolTipTitle(service) == "Tolvane · Inserting"; }));

    const QString menuPath = property(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath.isEmpty());
    const std::optional<MenuNode> menu = layout(service, menuPath);
    ASSERT_TRUE(menu);
    QStringList labels;
    // Separators carry no label, so a dash stands in for them to check their places too. Only the
    // top level is listed; Refine, Clean and Raw sit deeper and are looked up with find.
    for (const MenuNode& child : menu->children)
        labels << (child.properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator")
                       ? QStringLiteral("—")
                       : child.label());
    EXPECT_EQ(labels,
              (QStringList{QStringLiteral("Inserting"), QStringLiteral("—"),
                           QStringLiteral("Speech · Universal Streaming"),
                           QStringLiteral("Cleanup · Built-in cleanup"), QStringLiteral("Polish · Clean"),
                           QStringLiteral("Local only"), QStringLiteral("—"), QStringLiteral("Open Tolvane"),
                           QStringLiteral("Quit Tolvane")}));
    const MenuNode* status = menu->find(QStringLiteral("Inserting"));
    ASSERT_TRUE(status);
    // The menu protocol may leave out properties that have their default value, and enabled
    // defaults to true. Without the same default here a missing property would read as false and
    // pass for a disabled item.
    EXPECT_FALSE(status->properties.value(QStringLiteral("enabled"), true).toBool());
    const MenuNode* refine = menu->find(QStringLiteral("Refine (needs cloud polish)"));
    ASSERT_TRUE(refine);
    EXPECT_FALSE(refine->properties.value(QStringLiteral("enabled"), true).toBool());
    const MenuNode* clean = menu->find(QStringLiteral("Clean"));
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->properties.value(QStringLiteral("toggle-state")).toInt(), 1);

    const MenuNode* open = menu->find(QStringLiteral("Open Tolvane"));
    ASSERT_TRUE(open);
    // The arguments are item id, event name, a variant with data and an unsigned timestamp. The
    // types have to match the method's signature, hence QDBusVariant and 0u.
    call(service, menuPath, menuInterface, QStringLiteral("Event"),
         {open->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitFor([&] { return opened == 1; }));

    const MenuNode* raw = menu->find(QStringLiteral("Raw"));
    ASSERT_TRUE(raw);
    call(service, menuPath, menuInterface, QStringLiteral("Event"),
         {raw->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    // The level was light at the start, so none can only come from the click.
    EXPECT_TRUE(waitFor([&] { return m().preferences().cleanupLevel() == CleanupLevel::none; }));
}

} // namespace
} // namespace tolvane::testing
