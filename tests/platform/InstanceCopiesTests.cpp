// Real copies: child processes of a helper, each claiming the lock or handing a reopen to the
// copy that holds it.
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/linux/instances/LocalSocketRunningInstances.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// The copies share one runtime directory, where they contend for the lock, and one report file,
// which is how the tests learn what each copy did. Both lie in a fresh temporary directory, so
// tests do not see each other's locks or lines.
class InstanceCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        runtime_ = dir_.filePath(QStringLiteral("run"));
        ASSERT_EQ(::mkdir(runtime_.toLocal8Bit().constData(), 0700), 0);
        report_ = dir_.filePath(QStringLiteral("report")).toStdString();
    }
    void TearDown() override {
        for (auto& copy : copies_) {
            // The skip matters beyond saving time: a finished `QProcess` has process id 0, and
            // `kill` with 0 would signal the test's whole process group. SIGCONT wakes a copy that
            // a test left stopped.
            if (copy->state() == QProcess::NotRunning)
                continue;
            ::kill(static_cast<pid_t>(copy->processId()), SIGCONT);
            copy->kill();
            copy->waitForFinished(5000);
        }
    }

    // The returned reference stays valid when later calls grow `copies_`, because the vector holds
    // pointers and the processes themselves do not move.
    QProcess& start(QStringList extra = {}) {
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& copy = *copies_.back();
        copy.setProgram(QStringLiteral(TOLVANE_INSTANCE_HELPER));
        copy.setArguments(QStringList{runtime_, QString::fromStdString(report_)} + extra);
        copy.start();
        EXPECT_TRUE(copy.waitForStarted(5000));
        return copy;
    }

    std::vector<std::string> reportLines() const {
        // Before any copy has written, the file is missing and the loop yields no lines. Counts
        // are then 0, so tests can poll from the start.
        std::ifstream in(report_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Rereads the whole file on each call, so lines from copies that have already exited still
    // count.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : reportLines())
            n += line.starts_with(prefix);
        return n;
    }
    std::string reportText() const {
        std::ostringstream text;
        for (const auto& line : reportLines())
            text << line << "\n";
        return text.str();
    }
    bool finished(QProcess& copy) { return copy.state() == QProcess::NotRunning; }

    // Asks the helper holding the lock to quit, as a newer copy would.
    void quitHolder() {
        LocalSocketRunningInstances::Options options;
        options.runtimeDirectory = runtime_;
        // Uses the same runtime directory as the helpers, and so reaches their holder. It only
        // sends and does not try to claim the lock itself.
        LocalSocketRunningInstances asker(options);
        const auto exchange = testing::runTask(asker.send({InstanceVerb::quit, "", "", ""}));
        EXPECT_EQ(exchange.answer, InstanceAnswer::quitting) << exchange.reason;
    }

    QTemporaryDir dir_;
    QString runtime_;
    std::string report_;
    std::vector<std::unique_ptr<QProcess>> copies_;
};

TEST_F(InstanceCopiesTest, OfFiveCopiesStartedAtOnceOneRunsAndTheOthersForwardAndExit) {
    std::vector<QProcess*> started;
    for (int i = 0; i < 5; ++i)
        started.push_back(&start());
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            int done = 0;
            for (auto* copy : started)
                done += finished(*copy);
            // Four of five must exit and one stay. Copies that all believed they held the lock
            // would keep running and let the wait run out.
            return done == 4;
        },
        60s))
        << reportText();
    QProcess* holder = nullptr;
    for (auto* copy : started) {
        if (!finished(*copy)) {
            holder = copy;
            continue;
        }
        EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy->exitCode(), 0) << copy->readAllStandardError().toStdString();
    }
    ASSERT_TRUE(holder);
    // Read while the holder still runs, since `QProcess` gives 0 once it has finished.
    const std::string holderPid = std::to_string(holder->processId());
    EXPECT_EQ(count("holder "), 1) << reportText();
    // Together with the line above, this shows there was one holder and that it is the process
    // still running.
    EXPECT_EQ(count("holder " + holderPid), 1) << reportText();
    EXPECT_EQ(count("forwarded " + holderPid + " accepted"), 4) << reportText();
    // The four forwards seen by the senders must match four reopens seen by the holder, so no
    // request is lost or taken twice.
    EXPECT_EQ(count("got reopen"), 4) << reportText();

    quitHolder();
    ASSERT_TRUE(holder->waitForFinished(10000));
    EXPECT_EQ(holder->exitCode(), 0);
    EXPECT_EQ(count("got quit"), 1);
}

TEST_F(InstanceCopiesTest, ACopyKilledOutrightLeavesNothingThatStopsTheNext) {
    QProcess& first = start();
    ASSERT_TRUE(testing::waitUntil([&] { return count("holder ") == 1; }, 30s)) << reportText();
    first.kill(); // no clean-up: its socket stays behind
    ASSERT_TRUE(first.waitForFinished(5000));
    // Confirms the situation under test: without the stale socket file, the second copy would have
    // nothing to overcome.
    ASSERT_TRUE(QFile::exists(runtime_ + QStringLiteral("/tolvane/instance.socket")));

    QProcess& second = start();
    // The count is 2 because the killed copy's line stays in the report.
    ASSERT_TRUE(testing::waitUntil([&] { return count("holder ") == 2; }, 30s)) << reportText();
    QProcess& third = start();
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    // Naming the second copy's id proves that the third reached the new holder and not the
    // leftover socket.
    EXPECT_EQ(count("forwarded " + std::to_string(second.processId()) + " accepted"), 1) << reportText();
}

TEST_F(InstanceCopiesTest, AStoppedHolderMakesTheNewCopyGiveWayWithAMessage) {
    QProcess& holder = start();
    ASSERT_TRUE(testing::waitUntil([&] { return count("holder ") == 1; }, 30s)) << reportText();
    // A stopped process keeps its lock and its socket but runs no code, so it looks present to a
    // new copy and gives no reply.
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.processId()), SIGSTOP), 0);

    QProcess& next = start({QStringLiteral("300")});
    ASSERT_TRUE(next.waitForFinished(30000));
    // Exit code 3 sets this outcome apart from the 0 of a copy that forwarded its request.
    EXPECT_EQ(next.exitCode(), 3);
    const std::string message = next.readAllStandardError().toStdString();
    EXPECT_NE(
        message.find("(process " + std::to_string(holder.processId()) + ") is running but does not answer"),
        std::string::npos)
        << message;
    // A copy that got no answer must not report its request as delivered.
    EXPECT_EQ(count("forwarded"), 0);

    // Woken again, it answers as before.
    ::kill(static_cast<pid_t>(holder.processId()), SIGCONT);
    // Started without the extra argument, this copy exits with 0, which shows that the stop did
    // the holder no lasting harm.
    QProcess& later = start();
    ASSERT_TRUE(later.waitForFinished(30000));
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
}

} // namespace
} // namespace tolvane
