#include "platform/linux/AccessibilityStatusSwitch.h"

#include <optional>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tolvane {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");
constexpr int busTimeoutMs = 1500;

QDBusMessage call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, busTimeoutMs);
}

std::optional<bool> readEnabled(std::string& error) {
    const QDBusMessage reply = call(QStringLiteral("Get"), {statusInterface, enabledProperty});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error = reply.errorMessage().toStdString();
        return std::nullopt;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool writeEnabled(bool enabled, std::string& error) {
    const QDBusMessage reply = call(QStringLiteral("Set"), {statusInterface, enabledProperty,
                                                            QVariant::fromValue(QDBusVariant(enabled))});
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    error = reply.errorMessage().toStdString();
    return false;
}

} // namespace

AccessibilityStatusSwitch::AccessibilityStatusSwitch() {
    std::string error;
    const auto enabled = readEnabled(error);
    if (!enabled) {
        outcome_ = "unavailable here: the accessibility bus launcher did not answer (" + error + ")";
        return;
    }
    if (*enabled) {
        outcome_ = "already on";
        return;
    }
    if (!writeEnabled(true, error)) {
        outcome_ = "unavailable here: it could not be turned on (" + error + ")";
        return;
    }
    turnedOn_ = true;
    outcome_ = "turned on while Tolvane runs (applications started before it join when restarted)";
}

AccessibilityStatusSwitch::~AccessibilityStatusSwitch() {
    restore();
}

void AccessibilityStatusSwitch::restore() {
    if (!std::exchange(turnedOn_, false))
        return;
    std::string error;
    // Whoever turned it off meanwhile is not overruled.
    if (readEnabled(error).value_or(false))
        writeEnabled(false, error);
}

} // namespace tolvane
