/*
 * Checks how the program tells whether a password field has the focus, and that it goes on without
 * accessibility when there is no bus or a broken one. The probe asks an accessibility port, here a
 * fake, none at all, or the real one pointed at addresses where nothing listens. In each failing
 * case it gives a reason and answers false. The last test runs real connections in a child process
 * against a socket that hangs up.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiConnection.h"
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
    // The same probe is asked again, so the answer must come from the port each time and not from
    // a remembered value.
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
    // The accessibility bus can also be looked up through the session bus, so both addresses are
    // replaced; otherwise a real desktop could still be found.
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

// A bus that takes each connection and hangs up before its greeting's answer, as a wedged
// accessibility bus seen on a loaded desktop did. libatspi's state is the process's, so the
// connections are tried in a child of their own.
TEST(SecureInputProbe, ABusThatNeverAnswersLeavesTheProgramRunningWithoutAccessibility) {
    // The threadsafe style starts the test program afresh for the child, so it inherits neither
    // threads nor libatspi state from tests that ran earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code tells the cases apart: 0 when neither connection started, 2 when one
    // did, 3 when the socket could not be set up. A crash or a kill is no normal exit and fails
    // too.
    EXPECT_EXIT(
        {
            QTemporaryDir folder;
            const std::string path = folder.filePath(QStringLiteral("bus")).toStdString();
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(listener, 8) != 0)
                std::_Exit(3);
            std::thread([listener] {
                // Runs on its own thread because start() occupies the main one while it waits for
                // the bus.
                for (int peer; (peer = ::accept(listener, nullptr, nullptr)) >= 0;)
                    ::close(peer);
            }).detach();
            ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
            AtspiConnection first;
            AtspiConnection second;
            const bool anyStarted = first.start() || second.start();
            first.stop();
            second.stop();
            std::_Exit(anyStarted ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tolvane
