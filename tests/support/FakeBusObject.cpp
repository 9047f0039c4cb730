/*
 * Puts an object on the session bus and takes it off again. start() runs the thread, moves the
 * object there, then connects, exports and claims the name; the destructor undoes this in reverse.
 */
#include "support/FakeBusObject.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <atomic>

namespace tolvane::testing {

FakeBusObject::FakeBusObject(QObject& object, Names names) : object_(object), names_(std::move(names)) {
    // Qt keeps connections by name for the whole process, so a repeated name would return another
    // instance's connection.
    static std::atomic<int> counter{0};
    connectionName_ = names_.connectionPrefix + QStringLiteral("-%1").arg(++counter);
}

FakeBusObject::~FakeBusObject() {
    QDBusConnection connection(connectionName_);
    if (registered_) {
        connection.unregisterObject(names_.path);
        connection.unregisterService(names_.service);
    }
    QDBusConnection::disconnectFromBus(connectionName_);
    thread_.quit();
    thread_.wait();
}

bool FakeBusObject::start() {
    thread_.start();
    // Qt lets an object be pushed only from the thread it lives in, so call start() there.
    object_.moveToThread(&thread_);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection.isConnected()) {
        error_ = QStringLiteral("no session bus: ") + connection.lastError().message();
        return false;
    }
    if (!connection.registerObject(names_.path, &object_,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        error_ = QStringLiteral("could not export ") + names_.what;
        return false;
    }
    if (!connection.registerService(names_.service)) {
        error_ = QStringLiteral("could not own ") + names_.service + QStringLiteral(" (") + names_.ownerHint +
                 QStringLiteral(")");
        // Withdrawn here because the destructor unregisters only after a complete start.
        connection.unregisterObject(names_.path);
        return false;
    }
    registered_ = true;
    return true;
}

} // namespace tolvane::testing
