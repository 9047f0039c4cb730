/*
 * Records which tray items register over D-Bus and hands the list to the test. Registration and
 * reading can happen on different threads, so both lock the list.
 */
#include "support/FakeStatusNotifierWatcher.h"

#include <QDBusMessage>
#include <QMutexLocker>

namespace tolvane::testing {

QStringList FakeStatusNotifierWatcherService::registeredItems() const {
    QMutexLocker lock(&mutex_);
    return items_;
}

void FakeStatusNotifierWatcherService::RegisterStatusNotifierItem(const QString& service) {
    // The caller's bus name stands in for a bare object path: "/StatusNotifierItem" sent by ":1.7"
    // is stored as ":1.7".
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    QMutexLocker lock(&mutex_);
    // Registering again under the same name keeps the first position and adds nothing.
    if (!items_.contains(name))
        items_.append(name);
}

// Nothing to record, since isHostRegistered() is always true.
void FakeStatusNotifierWatcherService::RegisterStatusNotifierHost(const QString&) {}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
    : service_(std::make_unique<FakeStatusNotifierWatcherService>()),
      bus_(*service_,
           {QStringLiteral("fake-status-notifier-watcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("the watcher object"),
            QStringLiteral("is a real tray running?")}) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;

QStringList FakeStatusNotifierWatcher::items() const {
    return service_->registeredItems();
}

} // namespace tolvane::testing
