#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "support/FakeBusObject.h"

namespace tolvane::testing {

class FakeSettingsPortalService;

// org.freedesktop.portal.Settings on the session bus, under the portal's own name, answering
// from a table the test fills and emitting SettingChanged when the test changes a value. It
// serves from a thread of its own on a connection of its own, so code under test may call it
// with a blocking call from the main thread. Needs a private session bus (dbus-run-session).
class FakeSettingsPortal final {
public:
    using Table = QMap<QString, QVariantMap>;

    FakeSettingsPortal();
    ~FakeSettingsPortal();
    FakeSettingsPortal(const FakeSettingsPortal&) = delete;
    FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

    // False, with the reason in `error`, when the bus or the name could not be had.
    bool start() { return bus_.start(); }
    const QString& error() const { return bus_.error(); }

    // Before start: the table read at once. After: a change, announced by SettingChanged.
    void set(const QString& nameSpace, const QString& key, const QVariant& value);

private:
    std::unique_ptr<FakeSettingsPortalService> service_;
    FakeBusObject bus_;
};

// The object the fake exports.
class FakeSettingsPortalService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)

public:
    uint version() const { return 1; }
    using Table = FakeSettingsPortal::Table;

    Table table() const;
    void put(const QString& nameSpace, const QString& key, const QVariant& value);

public slots:
    Table ReadAll(const QStringList& namespaces);
    QDBusVariant Read(const QString& nameSpace, const QString& key);

private:
    mutable QMutex mutex_;
    Table table_;
};

} // namespace tolvane::testing
