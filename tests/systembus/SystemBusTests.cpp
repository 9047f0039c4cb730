// Against the logind and NetworkManager mocks of scripts/with-system-bus.
#include <cstdlib>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <gtest/gtest.h>

#include "base/async/Resolution.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/linux/LogindSleepWakeMonitor.h"
#include "platform/linux/QtNetworkPathMonitor.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using testing::waitUntil;

// Only our mocks: a real logind or NetworkManager must never be told to sleep or go offline.
bool mocked(const char* service, const char* path) {
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        return false;
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QString::fromLatin1(service)))
        return false;
    const QDBusMessage introspection = bus.call(QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(path),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    return introspection.type() == QDBusMessage::ReplyMessage && !introspection.arguments().isEmpty() &&
           introspection.arguments().constFirst().toString().contains(
               QStringLiteral("org.freedesktop.DBus.Mock"));
}

// Calls a method of the mock's control interface; the mocks run in other processes, so the
// call blocks only on the bus.
void mock(const char* service, const char* path, const char* method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(path), QStringLiteral("org.freedesktop.DBus.Mock"),
        QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

constexpr const char* networkManager = "org.freedesktop.NetworkManager";
constexpr const char* login = "org.freedesktop.login1";

void setNetworkState(unsigned state) {
    mock(networkManager, "/org/freedesktop/NetworkManager", "SetGlobalConnectionState",
         {QVariant::fromValue(state)});
}

TEST(NetworkPathMonitorOnSystemBus, OneRestoreForDisconnectedToGlobalNoneAtLaunchOrWhileOnline) {
    if (!mocked(networkManager, "/org/freedesktop/NetworkManager"))
        GTEST_SKIP() << "no NetworkManager on a private system bus; run under scripts/with-system-bus";
    constexpr unsigned disconnected = 20;
    constexpr unsigned connectedGlobal = 70;
    setNetworkState(connectedGlobal);

    QtNetworkPathMonitor monitor;
    ASSERT_TRUE(monitor.probe().available) << monitor.probe().reason;
    std::vector<NetworkPathStatus> updates;
    std::optional<NetworkPathStatus> previous;
    int restores = 0;
    QObject::connect(&monitor, &NetworkPathMonitor::pathUpdated, [&](NetworkPathStatus status) {
        updates.push_back(status);
        restores += isNetworkRestored(previous, status) ? 1 : 0;
        previous = status;
    });
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(waitUntil([&] { return !updates.empty(); }));
    EXPECT_EQ(updates.front(), NetworkPathStatus::satisfied);
    EXPECT_EQ(restores, 0) << "launch online";

    // Signals of one sender arrive in order, so once the later drop is seen, the repeated
    // online state has been seen too.
    setNetworkState(connectedGlobal);
    setNetworkState(disconnected);
    ASSERT_TRUE(waitUntil([&] { return previous == NetworkPathStatus::unsatisfied; }));
    EXPECT_EQ(restores, 0) << "online after online";

    setNetworkState(connectedGlobal);
    ASSERT_TRUE(waitUntil([&] { return previous == NetworkPathStatus::satisfied; }));
    EXPECT_EQ(restores, 1);

    setNetworkState(connectedGlobal);
    setNetworkState(disconnected);
    ASSERT_TRUE(waitUntil([&] { return previous == NetworkPathStatus::unsatisfied; }));
    EXPECT_EQ(restores, 1);
}

QList<QString> inhibitorsHeldBy(const QString& who) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(login), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    QList<QString> modes;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return modes;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, holder, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> holder >> why >> mode >> uid >> pid;
        list.endStructure();
        if (holder == who)
            modes << what + QLatin1Char('/') + mode;
    }
    list.endArray();
    return modes;
}

void prepareForSleep(bool sleeping) {
    // dbusmock's EmitSignal takes the arguments as variants.
    mock(login, "/org/freedesktop/login1", "EmitSignal",
         {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
          QStringLiteral("b"),
          QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(sleeping))})});
}

TEST(SleepWakeMonitorOnSystemBus, HoldsSleepUntilTheHandlerReturnsAndRetakesTheLockOnWake) {
    if (!mocked(login, "/org/freedesktop/login1"))
        GTEST_SKIP() << "no logind on a private system bus; run under scripts/with-system-bus";
    const QString tolvane = QStringLiteral("Tolvane");
    const QList<QString> held{QStringLiteral("sleep/delay")};

    LogindSleepWakeMonitor monitor;
    ASSERT_TRUE(monitor.probe().available) << monitor.probe().reason;
    int wakes = 0;
    int ready = 0;
    QObject::connect(&monitor, &SleepWakeMonitor::didWake, [&] { ++wakes; });
    QObject::connect(&monitor, &SleepWakeMonitor::sleepReady, [&] { ++ready; });

    struct Handler {
        bool entered = false;
        std::optional<Resolution<void>> release;
    };
    auto handler = std::make_shared<Handler>();
    monitor.addWillSleepHandler([handler]() -> QCoro::Task<void> {
        handler->entered = true;
        handler->release.emplace();
        return [](Resolution<void> release) -> QCoro::Task<void> {
            co_await release.value();
        }(*handler->release);
    });

    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(waitUntil([&] { return inhibitorsHeldBy(tolvane) == held; }))
        << "a delay lock while subscribed";

    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([&] { return handler->entered; }));
    EXPECT_EQ(inhibitorsHeldBy(tolvane), held) << "the lock stays while the handler runs";
    EXPECT_EQ(ready, 0);

    handler->release->resolve();
    ASSERT_TRUE(waitUntil([&] { return inhibitorsHeldBy(tolvane).isEmpty(); })) << "let go once it returned";
    EXPECT_EQ(ready, 1);

    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return wakes == 1 && inhibitorsHeldBy(tolvane) == held; }));

    monitor.stop();
    ASSERT_TRUE(waitUntil([&] { return inhibitorsHeldBy(tolvane).isEmpty(); }))
        << "no lock once unsubscribed";
    EXPECT_EQ(wakes, 1);
}

} // namespace
} // namespace tolvane
