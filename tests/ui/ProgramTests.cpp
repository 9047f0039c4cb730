// The tolvane program itself, started as a user would, with folders of the test's own.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#include "platform/linux/instances/LocalSocketRunningInstances.h"

namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        runtime_ = home_.filePath(QStringLiteral("run"));
        ASSERT_EQ(::mkdir(runtime_.toLocal8Bit().constData(), 0700), 0);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), home_.path());
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program keeps its model for the life of the process on purpose, and a start-up
        // task may still wait for the speech model when a signal ends it: at exit that is no
        // leak worth failing on. These tests judge how the program starts and ends.
        const QString sanitizer = environment_.value(QStringLiteral("ASAN_OPTIONS"));
        environment_.insert(QStringLiteral("ASAN_OPTIONS"),
                            sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0")
                                                : sanitizer + QStringLiteral(":detect_leaks=0"));
    }

    void start(QProcess& program, const QStringList& arguments) {
        program.setProcessEnvironment(environment_);
        program.start(QStringLiteral(TOLVANE_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    QTemporaryDir home_;
    QString runtime_;
    QProcessEnvironment environment_;
};

TEST_F(ProgramTest, ACommandLineModeRunsWithoutAWindowAndEndsWithItsCode) {
    struct Case {
        QStringList arguments;
        std::string error;
    };
    const Case cases[] = {
        {{QStringLiteral("--polish-replay")}, "polish-replay: expected a bench report path.\n"},
        {{QStringLiteral("--polish-replay"), home_.filePath(QStringLiteral("missing.md"))},
         "polish-replay: "},
    };
    for (const auto& c : cases) {
        QProcess program;
        start(program, c.arguments);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_TRUE(program.readAllStandardError().toStdString().starts_with(c.error)) << c.error;
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

// Without a display the window cannot start: the user reads why, once, and the exit code says
// it failed; the command-line modes need no display and still run.
TEST_F(ProgramTest, WithoutADisplayTheProgramSaysSoAndTheCommandLineModesStillRun) {
    const std::string sentence =
        "Tolvane needs a graphical desktop session, and none was found: neither DISPLAY "
        "nor WAYLAND_DISPLAY is set.\n";
    struct Case {
        QString platform; // empty: unset
        QStringList arguments;
        int code;
        std::string error;
    };
    const Case cases[] = {
        {{}, {}, 1, sentence},
        {QStringLiteral("xcb"), {}, 1, sentence},
        {QStringLiteral("wayland;xcb"), {QStringLiteral("wendral://auth/callback?code=1")}, 1, sentence},
        {{}, {QStringLiteral("--polish-replay")}, 2, "polish-replay: expected a bench report path.\n"},
    };
    for (const auto& c : cases) {
        environment_.remove(QStringLiteral("DISPLAY"));
        environment_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!c.platform.isEmpty())
            environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        QProcess program;
        start(program, c.arguments);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.platform.toStdString();
        EXPECT_EQ(program.exitCode(), c.code) << c.platform.toStdString();
        EXPECT_EQ(program.readAllStandardError().toStdString(), c.error) << c.platform.toStdString();
    }
}

// A display that does not answer: both are tried, X11 first, and the sentence names them with
// Qt's own reason, without advising a package that is installed.
TEST_F(ProgramTest, ADisplayThatDoesNotAnswerIsNamedWithQtsReason) {
    environment_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9876"));
    environment_.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("tolvane-nobody-here"));
    environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    start(program, {});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_TRUE(
        error.starts_with("Tolvane cannot start: no display answers at DISPLAY=:9876 or "
                          "WAYLAND_DISPLAY=tolvane-nobody-here (Qt: could not connect to display :9876"))
        << error;
    EXPECT_EQ(error.find("install qt6-wayland"), std::string::npos) << error;
}

TEST_F(ProgramTest, ASecondLaunchHandsOverAndSigtermQuits) {
    QProcess first;
    start(first, {});
    tolvane::LocalSocketRunningInstances::Options options;
    options.runtimeDirectory = runtime_;
    tolvane::LocalSocketRunningInstances lock(options);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!(lock.holder() && lock.holder()->processIdentifier == first.processId()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(lock.holder()) << first.readAllStandardError().toStdString();

    QProcess second;
    start(second, {QStringLiteral("wendral://auth/callback?code=1")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
}

} // namespace
