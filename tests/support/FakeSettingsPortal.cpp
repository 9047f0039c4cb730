#include "support/FakeSettingsPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMutexLocker>

#include <atomic>

namespace tolvane::testing {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

FakeSettingsPortal::Table FakeSettingsPortalService::table() const {
    QMutexLocker lock(&mutex_);
    return table_;
}

void FakeSettingsPortalService::put(const QString& nameSpace, const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    table_[nameSpace][key] = value;
}

FakeSettingsPortal::Table FakeSettingsPortalService::ReadAll(const QStringList& namespaces) {
    const Table all = table();
    if (namespaces.isEmpty())
        return all;
    Table chosen;
    for (const QString& nameSpace : namespaces)
        if (all.contains(nameSpace))
            chosen.insert(nameSpace, all.value(nameSpace));
    return chosen;
}

QDBusVariant FakeSettingsPortalService::Read(const QString& nameSpace, const QString& key) {
    const Table all = table();
    if (!all.value(nameSpace).contains(key)) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return {};
    }
    // The old Read wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(all.value(nameSpace).value(key))));
}

FakeSettingsPortal::FakeSettingsPortal() : service_(std::make_unique<FakeSettingsPortalService>()) {
    static std::atomic<int> counter{0};
    connectionName_ = QStringLiteral("fake-settings-portal-%1").arg(++counter);
    qDBusRegisterMetaType<Table>();
}

FakeSettingsPortal::~FakeSettingsPortal() {
    QDBusConnection connection(connectionName_);
    if (registered_) {
        connection.unregisterObject(portalPath);
        connection.unregisterService(portalService);
    }
    QDBusConnection::disconnectFromBus(connectionName_);
    thread_.quit();
    thread_.wait();
}

bool FakeSettingsPortal::start() {
    thread_.start();
    service_->moveToThread(&thread_);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection.isConnected()) {
        error_ = QStringLiteral("no session bus: ") + connection.lastError().message();
        return false;
    }
    if (!connection.registerObject(portalPath, service_.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        error_ = QStringLiteral("could not export the settings object");
        return false;
    }
    if (!connection.registerService(portalService)) {
        error_ = QStringLiteral("could not own ") + portalService + QStringLiteral(" (is a real portal running?)");
        connection.unregisterObject(portalPath);
        return false;
    }
    registered_ = true;
    return true;
}

void FakeSettingsPortal::set(const QString& nameSpace, const QString& key, const QVariant& value) {
    service_->put(nameSpace, key, value);
    if (!registered_)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    QDBusConnection(connectionName_).send(signal);
}

} // namespace tolvane::testing
