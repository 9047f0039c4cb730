// On the private desktop of scripts/with-desktop: a real accessibility bus and an X server.
#include <cstdlib>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/linux/LinuxPermissionProbe.h"

namespace tolvane {
namespace {

// Blocks for at most two seconds. An error, including the one for a service that is not there, is
// not a ReplyMessage and so counts as no bus.
bool accessibilityBusAnswers() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// The value is wrapped in QDBusVariant because the standard Set call takes a variant as its third
// argument, and a bare bool would go out with the wrong signature. A failed assertion here returns
// from this helper only, and the calling test runs on.
void setAssistiveTechnologies(bool on) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                       QVariant::fromValue(QDBusVariant(on))});
    ASSERT_EQ(QDBusConnection::sessionBus().call(call).type(), QDBusMessage::ReplyMessage);
}

// An empty folder in place of the device folder means that no input device can be found, whatever
// the machine has. Only the path is kept, so the caller's folder has to outlive the probe.
LinuxPermissionProbe::Options x11Options(const QTemporaryDir& noDevices) {
    LinuxPermissionProbe::Options options;
    options.x11Session = true;
    options.inputDeviceFolder = noDevices.path().toStdString();
    return options;
}

TEST(DesktopPermissions, AccessibilityIsTheBusWithAssistiveTechnologiesOnAndTheRequestTurnsThemOn) {
    if (!accessibilityBusAnswers())
        GTEST_SKIP() << "no accessibility bus on the session bus; run under scripts/with-desktop";
    QTemporaryDir empty;
    LinuxPermissionProbe probe(x11Options(empty));

    // The desktop's other tests need them on, whatever happens here.
    struct Restore {
        // Runs on every way out of the test, including an assertion that returns early.
        ~Restore() { setAssistiveTechnologies(true); }
    } restore;
    setAssistiveTechnologies(false);
    const PermissionReading off = probe.currentStates().accessibility;
    EXPECT_EQ(off.state, PermissionState::denied);
    EXPECT_NE(off.reason.find("Assistive technologies are turned off"), std::string::npos) << off.reason;

    // The same probe object is asked before and after, so the state has to be read afresh on each
    // call for the granted reading to appear.
    probe.requestAccessibility();
    EXPECT_EQ(probe.currentStates().accessibility, (PermissionReading{PermissionState::granted, {}}));
}

TEST(DesktopPermissions, InputMonitoringIsGrantedByXInput2WithoutAnyReadableDevice) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server; run under scripts/with-desktop";
    QTemporaryDir empty;
    LinuxPermissionProbe x11(x11Options(empty));
    EXPECT_EQ(x11.currentStates().inputMonitoring.state, PermissionState::granted);

    // The same machine read as a Wayland session has only evdev, and here no keyboard.
    auto options = x11Options(empty);
    // Only this flag differs from the probe above, so the change from granted to denied comes from
    // the session type alone.
    options.x11Session = false;
    LinuxPermissionProbe wayland(options);
    EXPECT_EQ(wayland.currentStates().inputMonitoring.state, PermissionState::denied);
}

} // namespace
} // namespace tolvane
