#include "platform/linux/atspi/AccessibilityStatusSwitch.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>
#include <QVariantMap>

#include <signal.h>
#include <unistd.h>

namespace tolvane {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");
const QString screenReaderProperty = QStringLiteral("ScreenReaderEnabled");
constexpr int busTimeoutMs = 1500;

QDBusMessage propertiesCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, method);
    message.setArguments(arguments);
    return message;
}

std::string commandOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The process the marker names, when one is named.
std::optional<pid_t> markerOwner(const std::filesystem::path& marker) {
    std::ifstream file(marker);
    long pid = 0;
    if (!(file >> pid) || pid <= 0)
        return file.is_open() ? std::optional<pid_t>(0) : std::nullopt;
    return static_cast<pid_t>(pid);
}

// Another copy of this program that runs now: its switch is its own to put back.
bool anotherCopyRuns(pid_t pid) {
    if (pid <= 0 || pid == ::getpid())
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    return commandOf(pid) == commandOf(::getpid());
}

bool writeMarker(const std::filesystem::path& marker) {
    std::error_code error;
    std::filesystem::create_directories(marker.parent_path(), error);
    const std::filesystem::path partial = marker.string() + ".new";
    {
        std::ofstream file(partial, std::ios::trunc);
        file << ::getpid() << '\n';
        if (!file.flush())
            return false;
    }
    std::filesystem::rename(partial, marker, error);
    return !error;
}

void removeMarker(const std::filesystem::path& marker) {
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
}

} // namespace

AccessibilityStatusSwitch::AccessibilityStatusSwitch(std::filesystem::path marker, QObject* parent)
    : QObject(parent), marker_(std::move(marker)) {}

// Nothing is put back here: a quit does that without blocking, and otherwise the marker
// leaves it to the next start.
AccessibilityStatusSwitch::~AccessibilityStatusSwitch() = default;

void AccessibilityStatusSwitch::whenAnswered(const QDBusPendingCall& call,
                                             std::function<void(const QDBusPendingCall&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, then = std::move(then)](QDBusPendingCallWatcher*) {
                then(*watcher);
                watcher->deleteLater();
            });
}

void AccessibilityStatusSwitch::turnOn() {
    whenAnswered(QDBusConnection::sessionBus().asyncCall(
                     propertiesCall(QStringLiteral("Get"), {statusInterface, enabledProperty}), busTimeoutMs),
                 [this](const QDBusPendingCall& call) {
                     const QDBusPendingReply<QDBusVariant> reply = call;
                     if (reply.isError()) {
                         settle("unavailable here: the accessibility bus launcher did not answer (" +
                                reply.error().message().toStdString() + ")");
                         return;
                     }
                     answerOn(reply.value().variant().toBool());
                 });
}

void AccessibilityStatusSwitch::answerOn(bool enabled) {
    const auto owner = markerOwner(marker_);
    if (owner && anotherCopyRuns(*owner)) {
        settle("already on: another running Tolvane turned it on and puts it back");
        return;
    }
    if (enabled) {
        if (!owner) {
            settle("already on");
            return;
        }
        // Left on by a Tolvane that never came to put it back: ours to put back now.
        held_ = writeMarker(marker_);
        settle(held_
                   ? "on since a Tolvane that did not end normally turned it on; put back when Tolvane quits"
                   : "on since a Tolvane that did not end normally turned it on; its marker could not be "
                     "rewritten");
        return;
    }
    // The marker comes first: a Tolvane killed between the two still leaves word of the switch.
    const bool remembered = writeMarker(marker_);
    whenAnswered(QDBusConnection::sessionBus().asyncCall(
                     propertiesCall(QStringLiteral("Set"), {statusInterface, enabledProperty,
                                                            QVariant::fromValue(QDBusVariant(true))}),
                     busTimeoutMs),
                 [this, remembered](const QDBusPendingCall& call) {
                     if (call.isError()) {
                         removeMarker(marker_);
                         settle("unavailable here: it could not be turned on (" +
                                call.error().message().toStdString() + ")");
                         return;
                     }
                     held_ = remembered;
                     settle(remembered ? "turned on while Tolvane runs (applications started before it join "
                                         "when restarted)"
                                       : "turned on while Tolvane runs, but " + marker_.string() +
                                             " could not be written: a Tolvane that does not end normally "
                                             "leaves it on");
                 });
}

void AccessibilityStatusSwitch::putBack() {
    if (!held_) {
        settle("left as Tolvane found it");
        return;
    }
    whenAnswered(QDBusConnection::sessionBus().asyncCall(
                     propertiesCall(QStringLiteral("GetAll"), {statusInterface}), busTimeoutMs),
                 [this](const QDBusPendingCall& call) {
                     const QDBusPendingReply<QVariantMap> reply = call;
                     if (reply.isError()) {
                         settle("not put back: the accessibility bus launcher did not answer (" +
                                reply.error().message().toStdString() + "); the next start takes it over");
                         return;
                     }
                     const QVariantMap status = reply.value();
                     if (status.value(screenReaderProperty).toBool()) {
                         removeMarker(marker_);
                         held_ = false;
                         settle("left on: a screen reader needs it");
                         return;
                     }
                     if (!status.value(enabledProperty).toBool()) {
                         removeMarker(marker_);
                         held_ = false;
                         settle("already off: someone turned it off meanwhile");
                         return;
                     }
                     turnOff();
                 });
}

void AccessibilityStatusSwitch::turnOff() {
    whenAnswered(QDBusConnection::sessionBus().asyncCall(
                     propertiesCall(QStringLiteral("Set"), {statusInterface, enabledProperty,
                                                            QVariant::fromValue(QDBusVariant(false))}),
                     busTimeoutMs),
                 [this](const QDBusPendingCall& call) {
                     if (call.isError()) {
                         settle("not put back: it could not be turned off (" +
                                call.error().message().toStdString() + "); the next start takes it over");
                         return;
                     }
                     removeMarker(marker_);
                     held_ = false;
                     settle("put back: turned off as Tolvane found it");
                 });
}

void AccessibilityStatusSwitch::settle(std::string outcome) {
    outcome_ = std::move(outcome);
    emit settled();
}

} // namespace tolvane
