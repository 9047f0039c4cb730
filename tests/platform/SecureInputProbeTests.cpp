#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/linux/AccessibilitySecureInputProbe.h"
#include "platform/linux/AtspiAccessibility.h"
#include "support/EventLoop.h"
#include "support/FakeAccessibility.h"

namespace tolvane {
namespace {

using testing::runTask;

TEST(SecureInputProbe, FollowsThePasswordFieldThatHasTheFocus) {
    auto port = std::make_shared<testing::FakeAccessibility>();
    AccessibilitySecureInputProbe probe(port);
    EXPECT_TRUE(probe.probe().available);
    EXPECT_FALSE(runTask(probe.isSecureInputActive()));
    port->secureInput = true;
    EXPECT_TRUE(runTask(probe.isSecureInputActive()));
}

TEST(SecureInputProbe, WithoutAnAccessibilityBusSaysWhyAndAnswersFalse) {
    AccessibilitySecureInputProbe none(nullptr);
    EXPECT_FALSE(none.probe().available);
    EXPECT_FALSE(none.probe().reason.empty());
    EXPECT_FALSE(runTask(none.isSecureInputActive()));

    // A session whose accessibility bus cannot be reached; the real addresses come back after.
    const QByteArray atspi = qgetenv("AT_SPI_BUS_ADDRESS");
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus");
    AccessibilitySecureInputProbe unreachable(std::make_shared<AtspiAccessibility>());
    const auto capability = unreachable.probe();
    EXPECT_FALSE(capability.available);
    EXPECT_FALSE(capability.reason.empty());
    EXPECT_FALSE(runTask(unreachable.isSecureInputActive()));
    for (const auto& [name, value] : {std::pair{"AT_SPI_BUS_ADDRESS", atspi}, std::pair{"DBUS_SESSION_BUS_ADDRESS", session}})
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
}

} // namespace
} // namespace tolvane
