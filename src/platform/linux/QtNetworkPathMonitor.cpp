/*
 * Translates Qt's reachability reports into NetworkPathStatus updates. start finds a backend,
 * subscribes to its changes and queues one update for the current state; both routes end in
 * publish. probe uses the same lookup, so it may already load the backend that start then finds.
 */
#include "platform/linux/QtNetworkPathMonitor.h"

#include <QMetaObject>
#include <QNetworkInformation>
#include <QPointer>

namespace tolvane {

namespace {
QNetworkInformation* loadedBackend() {
    // The instance is shared by the whole process, so a backend loaded earlier is kept, whichever
    // it is, and the names below are not tried.
    if (auto* loaded = QNetworkInformation::instance())
        return loaded;
    // The order matters: GLib's monitor only guesses from the routing table, NetworkManager
    // knows whether the internet answers.
    for (const auto* name : {"networkmanager", "glib"})
        if (QNetworkInformation::loadBackendByName(QString::fromLatin1(name)))
            return QNetworkInformation::instance();
    return nullptr;
}
} // namespace

namespace {
// Only Online counts as satisfied. Local and Site mean a network without known internet access,
// and Unknown is treated like Disconnected.
NetworkPathStatus statusFor(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
        return NetworkPathStatus::satisfied;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        return NetworkPathStatus::requiresConnection;
    case QNetworkInformation::Reachability::Unknown:
    case QNetworkInformation::Reachability::Disconnected:
        break;
    }
    return NetworkPathStatus::unsatisfied;
}
} // namespace

QtNetworkPathMonitor::QtNetworkPathMonitor(QObject* parent) : NetworkPathMonitor(parent) {}

Capability QtNetworkPathMonitor::probe() {
    if (!loadedBackend())
        return Capability::no(
            "Neither NetworkManager nor GLib's network monitor is available, so Tolvane cannot "
            "tell when the network returns: saved dictations are retried every hour instead. Run "
            "NetworkManager to have them retried as soon as you are back online.");
    return Capability::yes();
}

bool QtNetworkPathMonitor::start() {
    // A second connection would publish each change twice.
    if (started_)
        return true;
    auto* backend = loadedBackend();
    if (!backend)
        return false;
    // Set only once a backend is found, so a failed start can be tried again.
    started_ = true;
    connect(backend, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { publish(statusFor(reachability)); });
    // The first update carries the status at start, delivered like any later one.
    QMetaObject::invokeMethod(
        this, [this, backend] { publish(statusFor(backend->reachability())); }, Qt::QueuedConnection);
    return true;
}

void QtNetworkPathMonitor::publish(NetworkPathStatus status) {
    // Stored before the signal, so status_ already agrees with the value the slots receive.
    status_ = status;
    emit pathUpdated(status);
}

} // namespace tolvane
