#include "support/FakeStatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QMutexLocker>

#include <atomic>

namespace tolvane::testing {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

QStringList FakeStatusNotifierWatcherService::registeredItems() const {
    QMutexLocker lock(&mutex_);
    return items_;
}

void FakeStatusNotifierWatcherService::RegisterStatusNotifierItem(const QString& service) {
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    QMutexLocker lock(&mutex_);
    if (!items_.contains(name))
        items_.append(name);
}

void FakeStatusNotifierWatcherService::RegisterStatusNotifierHost(const QString&) {}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : service_(std::make_unique<FakeStatusNotifierWatcherService>()) {
    static std::atomic<int> counter{0};
    connectionName_ = QStringLiteral("fake-status-notifier-watcher-%1").arg(++counter);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    QDBusConnection connection(connectionName_);
    if (registered_) {
        connection.unregisterObject(watcherPath);
        connection.unregisterService(watcherService);
    }
    QDBusConnection::disconnectFromBus(connectionName_);
    thread_.quit();
    thread_.wait();
}

bool FakeStatusNotifierWatcher::start() {
    thread_.start();
    service_->moveToThread(&thread_);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection.isConnected()) {
        error_ = QStringLiteral("no session bus: ") + connection.lastError().message();
        return false;
    }
    if (!connection.registerObject(watcherPath, service_.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        error_ = QStringLiteral("could not export the watcher object");
        return false;
    }
    if (!connection.registerService(watcherService)) {
        error_ = QStringLiteral("could not own ") + watcherService + QStringLiteral(" (is a real tray running?)");
        connection.unregisterObject(watcherPath);
        return false;
    }
    registered_ = true;
    return true;
}

QStringList FakeStatusNotifierWatcher::items() const {
    return service_->registeredItems();
}

} // namespace tolvane::testing
