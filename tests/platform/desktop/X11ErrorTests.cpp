// X errors on the private X server of scripts/with-desktop.
#include <gtest/gtest.h>

// Qt's headers before Xlib's, whose macros (Bool, Status, None) Qt's headers refuse to follow;
// the clipboard's worker brings Xlib after its own Qt headers.
#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

#include "platform/linux/x11/X11ClipboardWorker.h"
#include "platform/linux/x11/X11Display.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace tolvane::testing {
namespace {

// Another connection's error (the clipboard's thread answering a window that just closed)
// must not make this connection's requests, the Ctrl+V among them, count as failed.
TEST(X11Errors, AreCountedPerConnection) {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server; run under scripts/with-desktop";
    const auto keys = X11Display::open();
    const auto other = X11Display::open();
    ASSERT_TRUE(keys && other);
    EXPECT_FALSE(keys->takeError());
    XMapWindow(other->get(), 0x7fffffff); // no such window
    XSync(other->get(), False);
    EXPECT_FALSE(keys->takeError());
    EXPECT_TRUE(other->takeError());
    EXPECT_FALSE(other->takeError());
}

// An X server of this test's own, which it may end: its display number comes back on a pipe once
// it listens.
class OwnXServer {
public:
    OwnXServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        server_.setProgram(xvfb);
        server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("320x240x24")});
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start();
        if (!server_.waitForStarted(10000))
            return;
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display_ = ":" + number.trimmed().toStdString();
    }
    ~OwnXServer() { end(); }
    const std::optional<std::string>& display() const { return display_; }
    void end() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished(10000);
    }

private:
    QProcess server_;
    std::optional<std::string> display_;
};

// The X server going away (Xwayland restarting under a compositor) ends the clipboard's thread,
// not the process: Xlib's default would exit from that thread while the main thread may be ending
// the process too.
TEST(X11Errors, ALostServerStopsTheClipboardThreadAndLeavesTheProcessRunning) {
    OwnXServer server;
    if (!server.display())
        GTEST_SKIP() << "Xvfb could not be started here";
    const QByteArray desktop = qgetenv("DISPLAY");
    qputenv("DISPLAY", QByteArray::fromStdString(*server.display()));
    X11ClipboardWorker worker;
    qputenv("DISPLAY", desktop);
    ASSERT_TRUE(worker.running());
    server.end();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(worker.running());
    EXPECT_FALSE(worker.post([] {}));
}

} // namespace
} // namespace tolvane::testing
