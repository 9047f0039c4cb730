/*
 * Serves portal settings from one table shared by the test, which writes through set(), and D-Bus
 * callers, who read through Read and ReadAll. Each access takes the service's mutex briefly, and
 * readers work on a copy.
 */
#include "support/FakeSettingsPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMutexLocker>

namespace tolvane::testing {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

// Qt's implicit sharing makes the returned copy cheap; a later put() detaches the table and leaves
// the copy unchanged.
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
    // An empty list asks for everything. Names are compared whole, and unknown ones are left out
    // without an error.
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
    // A missing namespace yields an empty map, so it ends in the same error as a missing key.
    if (!all.value(nameSpace).contains(key)) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        // The error reply has already gone out, so QtDBus ignores this value.
        return {};
    }
    // The old Read wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(all.value(nameSpace).value(key))));
}

FakeSettingsPortal::FakeSettingsPortal()
    : service_(std::make_unique<FakeSettingsPortalService>()),
      bus_(*service_, {QStringLiteral("fake-settings-portal"), portalService, portalPath,
                       QStringLiteral("the settings object"), QStringLiteral("is a real portal running?")}) {
    // QtDBus can only marshal the ReadAll reply once this type is registered.
    qDBusRegisterMetaType<Table>();
}

FakeSettingsPortal::~FakeSettingsPortal() = default;

void FakeSettingsPortal::set(const QString& nameSpace, const QString& key, const QVariant& value) {
    // Stored before the signal goes out, so a listener that reads back at once gets the new value.
    service_->put(nameSpace, key, value);
    if (!bus_.isServing())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
    // The signal carries the value in a single variant, unlike the doubled one from Read.
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    QDBusConnection(bus_.connectionName()).send(signal);
}

} // namespace tolvane::testing
