// Real copies of the program (as far as launching goes) over the real lock and socket, in a
// runtime folder of the test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/linux/instances/LocalSocketRunningInstances.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a temporary folder of its own, and the children it starts share two things in it:
// runtime_, where the lock and socket live, and report_, the file to which each child appends what
// happened to it. A test starts copies, waits for lines in the report and then checks counts, exit
// codes or standard error. Because the folder is new each time, no lock, socket or report line
// carries over from an earlier test.
class InstanceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        runtime_ = dir_.filePath(QStringLiteral("run"));
        // Mode 0700 keeps the folder to its owner, which is what the XDG rules ask of a runtime
        // directory.
        ASSERT_EQ(::mkdir(runtime_.toLocal8Bit().constData(), 0700), 0);
        report_ = dir_.filePath(QStringLiteral("report"));
    }
    // Runs after a failed ASSERT too, so a copy whose event loop would go on running does not
    // outlive its test.
    void TearDown() override {
        for (auto& copy : copies_) {
            if (copy->state() == QProcess::NotRunning)
                continue;
            ::kill(static_cast<pid_t>(copy->processId()), SIGCONT);
            // kill() sends SIGKILL, which needs no help from the child's event loop; the wait then
            // collects the process before its QProcess is destroyed.
            copy->kill();
            copy->waitForFinished(5000);
        }
    }

    // Returns once the process exists, which is before it has tried for the lock; a test that
    // needs a running copy must wait for its "launched" line. The reference stays valid as copies_
    // grows, since the vector holds pointers and moves only those.
    QProcess& start(const QStringList& arguments = {}) {
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& copy = *copies_.back();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        environment.insert(QStringLiteral("TOLVANE_CHILD_REPORT"), report_);
        copy.setProcessEnvironment(environment);
        copy.setProgram(QStringLiteral(TOLVANE_INSTANCE_CHILD));
        copy.setArguments(arguments);
        copy.start();
        EXPECT_TRUE(copy.waitForStarted(5000));
        return copy;
    }

    // Reads the report afresh on each call. Until a child has written something there is no file,
    // and the result is simply empty, so polling may begin at once.
    std::vector<std::string> lines() const {
        std::ifstream in(report_.toStdString());
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        return found;
    }
    // Matches by prefix: "gave-way" counts copies that gave way with whatever exit code, "gave-way
    // 0" only those that did so with success, and "launched" matches whatever the pid.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : lines())
            n += line.starts_with(prefix);
        return n;
    }
    std::string text() const {
        std::ostringstream out;
        for (const auto& line : lines())
            out << line << '\n';
        return out.str();
    }
    // Real processes take real time; the limit only keeps a broken run from hanging.
    template <class Done> bool waitFor(Done done, std::chrono::seconds limit = 20s) {
        // The steady clock keeps the limit true if the system time is changed during a run.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // QProcess notices an exit only through an event loop or a wait, so a child that is already
    // gone still answers true here. Ask once per copy: a second call on a finished one answers
    // false.
    static bool ended(QProcess& copy) { return copy.waitForFinished(20000); }

    // Declared before copies_, so it is destroyed after them and the folder outlives the QProcess
    // objects.
    QTemporaryDir dir_;
    QString runtime_;
    QString report_;
    std::vector<std::unique_ptr<QProcess>> copies_;
};

// The five are started without waiting for a "launched" line in between, so they compete for the
// lock.
TEST_F(InstanceProcessTest, OfFiveCopiesStartedAtOnceOneRunsAndTheOthersHandOver) {
    for (int i = 0; i < 5; ++i)
        start();
    ASSERT_TRUE(waitFor([&] { return count("gave-way") == 4; })) << text();
    EXPECT_EQ(count("launched"), 1) << text();
    EXPECT_EQ(count("gave-way 0"), 4) << text();
    // The running copy writes its "got" line before it answers, so an asker that reports after its
    // answer finds that line already written.
    EXPECT_EQ(count("got reopen"), 4) << text();
    int running = 0;
    for (auto& copy : copies_) {
        // A copy that gave way may still be on its way out after its report line, so it gets two
        // seconds. The one that outlasts them is the running copy; it has no exit code to check
        // yet.
        if (copy->state() != QProcess::NotRunning && !copy->waitForFinished(2000)) {
            ++running;
            continue;
        }
        EXPECT_EQ(copy->exitCode(), 0) << copy->readAllStandardError().toStdString();
    }
    EXPECT_EQ(running, 1);
}

TEST_F(InstanceProcessTest, ASocketLeftByACrashedCopyIsTakenOver) {
    tolvane::LocalSocketRunningInstances::Options options;
    options.runtimeDirectory = runtime_;
    // Used only to learn the path the children will use; it makes no claim on the lock, which
    // stays free for the first child.
    tolvane::LocalSocketRunningInstances paths(options);
    ASSERT_TRUE(paths.probe().available);
    // A bound socket nobody listens on, as a killed copy leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(paths.socketPath());
    // Strictly less, so that at least one zero byte of the cleared sun_path is left to end the
    // path.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    // bind() creates the file and closing the descriptor does not remove it, which is why the path
    // still exists below.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(paths.socketPath()));

    start();
    ASSERT_TRUE(waitFor([&] { return count("launched") == 1; })) << text();
    // Launching is not enough: this second copy shows that the first one also answers at the path
    // it took over.
    QProcess& second = start({QStringLiteral("wendral://auth/callback?code=3")});
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(count("got open-url wendral://auth/callback?code=3"), 1) << text();
}

// A copy still building its windows on a busy computer answers seconds late: the launch waits for
// it and hands over, where telling the user to kill a copy that is only slow would be wrong.
TEST_F(InstanceProcessTest, ACopyBusyStartingIsWaitedForAndHandedTheLaunch) {
    start({QStringLiteral("--busy-start"), QStringLiteral("4000")});
    ASSERT_TRUE(waitFor([&] { return count("launched") == 1; })) << text();
    // The child reports "launched" before it blocks, so this copy starts at about the beginning of
    // the four seconds and has to outwait them. The 20 seconds in ended() leave room for that.
    QProcess& second = start({QStringLiteral("wendral://auth/callback?code=4")});
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(count("got open-url wendral://auth/callback?code=4"), 1) << text();
}

// SIGSTOP freezes the holder without ending it: it keeps its open descriptors, and so what it
// holds, but can answer nothing. The second copy must give up by itself within the limit of
// ended().
TEST_F(InstanceProcessTest, AStoppedCopyIsGivenWayToWithASentenceForTheUser) {
    QProcess& holder = start();
    ASSERT_TRUE(waitFor([&] { return count("launched") == 1; })) << text();
    ::kill(static_cast<pid_t>(holder.processId()), SIGSTOP);

    QProcess& second = start();
    ASSERT_TRUE(ended(second));
    EXPECT_NE(second.exitCode(), 0);
    const std::string message = second.readAllStandardError().toStdString();
    EXPECT_NE(message.find("Tolvane"), std::string::npos) << message;
    EXPECT_EQ(count("launched"), 1) << text();
}

// The holder answers held, then quitting 1300 ms later, and exits; the second "launched" line can
// come only from the installed copy.
TEST_F(InstanceProcessTest, AnInstalledCopyWaitsOutAHeldQuitThenLaunches) {
    QProcess& holder = start({QStringLiteral("--hold-quit"), QStringLiteral("1300")});
    ASSERT_TRUE(waitFor([&] { return count("launched") == 1; })) << text();

    // With --installed the child gives /opt/tolvane/bin/tolvane as its location in place of its
    // real path. The copy already running is then asked to quit, as the "got quit" line shows,
    // where other launches hand over.
    QProcess& installed = start({QStringLiteral("--installed")});
    ASSERT_TRUE(waitFor([&] { return count("launched") == 2; })) << text();
    EXPECT_TRUE(ended(holder));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(count("got quit"), 1) << text();
    // The count alone does not say who launched or when; the last line with this pid does.
    EXPECT_EQ(lines().back(), "launched " + std::to_string(installed.processId())) << text();
}

// Runs the real install script with its data, config and home folders moved into a temporary one,
// so the user's own entries are left alone.
TEST(DesktopEntry, TheInstalledEntryIsValidAndHandlesTheScheme) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), home.path());
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral(TOLVANE_SOURCE_DIR "/scripts/install-desktop-entry"),
                  {QStringLiteral(TOLVANE_INSTANCE_CHILD)});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString entry = home.filePath(QStringLiteral("data/applications/tolvane.desktop"));
    QProcess validate;
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    // The script's argument must come back as the program to run, and %u is where the desktop puts
    // the single address it opens.
    EXPECT_TRUE(contents.contains(QStringLiteral("Exec=" TOLVANE_INSTANCE_CHILD " %u")))
        << contents.toStdString();
    // x-scheme-handler/ followed by a scheme is the MIME type by which desktops find the program
    // for that scheme's addresses.
    EXPECT_TRUE(contents.contains(QStringLiteral("MimeType=x-scheme-handler/wendral;")));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("data/icons/hicolor/scalable/apps/tolvane.svg"))));
}

} // namespace
