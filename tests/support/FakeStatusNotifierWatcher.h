#pragma once

#include <QDBusContext>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/FakeBusObject.h"

namespace tolvane::testing {

class FakeStatusNotifierWatcherService;

// org.kde.StatusNotifierWatcher on the session bus with a host registered, so that Qt exports
// a tray icon as a StatusNotifierItem (with its menu over com.canonical.dbusmenu) the test can
// then read and click. It serves from a thread of its own on a connection of its own, since Qt
// asks it with blocking calls from the main thread. It announces nothing: an item only needs
// its registration answered. Needs a private session bus.
class FakeStatusNotifierWatcher final {
public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    // False, with the reason in `error`, when the bus or the name could not be had.
    bool start() { return bus_.start(); }
    const QString& error() const { return bus_.error(); }

    // The bus names of the items registered so far, in order.
    QStringList items() const;

private:
    std::unique_ptr<FakeStatusNotifierWatcherService> service_;
    FakeBusObject bus_;
};

// The object the fake exports.
class FakeStatusNotifierWatcherService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // An item names its bus name, or only its object path (then the caller's name is meant).
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

private:
    mutable QMutex mutex_;
    QStringList items_;
};

} // namespace tolvane::testing
