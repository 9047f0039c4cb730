/*
 * Runs a helper program that starts a second copy of itself and checks the report that copy
 * writes, then drives the predecessor wait directly in this process with chosen values of the
 * environment variable. The helper's copies and the test share a temporary folder, where the
 * report gets its final name by a rename, so once the file exists it is complete. The direct tests
 * change this process's own environment.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/linux/instances/Relaunch.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

TEST(Relaunch, TheNewCopyGetsOurArgumentsAndStartsOnlyOnceWeHaveExited) {
    QTemporaryDir dir;
    const std::string report = dir.filePath("report").toStdString();
    QProcess first;
    first.setProgram(QStringLiteral(TOLVANE_RELAUNCH_HELPER));
    first.setArguments(
        {QString::fromStdString(report), QStringLiteral("relaunch"), QStringLiteral("--with space")});
    // Both copies write here; on a failure it says why the second never reported.
    first.setStandardOutputFile(dir.filePath(QStringLiteral("output")));
    // Append keeps opening the file for errors from truncating what went to standard output in the
    // same file.
    first.setStandardErrorFile(dir.filePath(QStringLiteral("output")), QIODevice::Append);
    first.start();
    // Covers the first copy alone. The successor is not a child of this QProcess, so its end has
    // to be seen through the report file.
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(
        testing::waitUntil([&] { return std::filesystem::exists(report); }, std::chrono::seconds(15)));

    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "outcome " + std::to_string(static_cast<int>(PredecessorWait::exited)) +
                              "\npredecessorGone 1\nvariableLeft 0\narg relaunch\narg --with space\n");
}

TEST(Relaunch, WaitingTable) {
    struct Case {
        const char* value;
        PredecessorWait expected;
    };
    const std::string self = std::to_string(::getpid());
    // 4194305 is one above 4194304 (2^22), the highest process number limit Linux allows, so it
    // can't belong to a running process and counts as exited at once. Our own number must give
    // none, or the process would wait for itself.
    const Case cases[] = {
        {nullptr, PredecessorWait::none},      {"", PredecessorWait::none},
        {"12ab", PredecessorWait::none},       {"-5", PredecessorWait::none},
        {self.c_str(), PredecessorWait::none}, {"4194305", PredecessorWait::exited},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv(relaunchAfterVariable, c.value, 1);
        else
            ::unsetenv(relaunchAfterVariable);
        EXPECT_EQ(waitForRelaunchPredecessor(std::chrono::milliseconds(100)), c.expected)
            << (c.value ? c.value : "unset");
        EXPECT_EQ(std::getenv(relaunchAfterVariable), nullptr);
    }
}

TEST(Relaunch, GivesUpOnAPredecessorThatDoesNotExit) {
    // Our parent (the test runner) outlives this test.
    ::setenv(relaunchAfterVariable, std::to_string(::getppid()).c_str(), 1);
    EXPECT_EQ(waitForRelaunchPredecessor(std::chrono::milliseconds(50)), PredecessorWait::timedOut);
}

} // namespace
} // namespace tolvane
