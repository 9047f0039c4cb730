// The desktop hands a wendral:// address to the installed entry, whose copy passes it to the
// copy already running.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Compares whole lines, so an address that arrives cut short does not count as found. A report not
// written yet reads as empty and answers false.
bool reportHas(const std::string& path, const std::string& wanted) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line == wanted)
            return true;
    return false;
}

} // namespace

// Goes through the whole chain: the script installs the entry, one copy starts and holds the lock,
// and xdg-open launches a second copy through the entry. All of them get the same environment, so
// both copies meet in one runtime folder and write to one report.
TEST(LaunchDesktop, AnAddressOpenedByTheDesktopReachesTheRunningCopy) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X display (run inside scripts/with-desktop with QT_QPA_PLATFORM=xcb)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed (Debian package xdg-utils)";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("run"));
    ASSERT_EQ(::mkdir(runtime.toLocal8Bit().constData(), 0700), 0);
    const std::string report = home.filePath(QStringLiteral("report")).toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TOLVANE_CHILD_REPORT"), QString::fromStdString(report));
    // No desktop is named, so xdg-open reads the handler from the user's own mimeapps.list.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DESKTOP_SESSION"));

    QProcess install;
    install.setProcessEnvironment(environment);
    // Must come before xdg-open, which finds the handler through the data and config folders this
    // script fills.
    install.start(QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/install-desktop-entry"),
                  {QStringLiteral(TOLVANE_INSTANCE_CHILD)});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(QStringLiteral(TOLVANE_INSTANCE_CHILD), {});
    ASSERT_TRUE(running.waitForStarted(5000));
    const auto waitFor = [&report](const std::string& line) {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (reportHas(report, line))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    // The wait matters: if the desktop's copy got the lock first, it would launch itself and no
    // "got open-url" line would be written.
    ASSERT_TRUE(waitFor("launched " + std::to_string(running.processId())));

    QProcess open;
    open.setProcessEnvironment(environment);
    // The "&" is there to show that the address passes through the scripts and the Exec line in
    // one piece.
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("wendral://auth/callback?code=9&state=x")});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    // xdg-open may return before the copy it started has handed over, so its exit code alone does
    // not settle this.
    EXPECT_TRUE(waitFor("got open-url wendral://auth/callback?code=9&state=x"));

    // Left alone, the running copy would stay in its event loop, so it is ended before the folder
    // goes.
    running.kill();
    running.waitForFinished(5000);
}
