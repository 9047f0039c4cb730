/*
 * Checks logging through LogCapture, which collects what Logger objects write while it is alive.
 * The tests open a capture, log, then read back the records or the messages of one category. The
 * active capture and the debug switch are shared by all loggers, so a test has to leave both as it
 * found them.
 */
#include "base/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane {
namespace {

TEST(LogCapture, SeesSubsystemCategoryLevelAndMessage) {
    LogCapture capture;
    const Logger store("local-store");
    const Logger latency("latency", "org.example.other");
    store.error("The database could not be opened.");
    latency.info("stage=first_audio ms=12.5 session=A");
    // The percent sign must come through as typed: the message is text, not a format string.
    store.info("100% done");

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].subsystem, "tolvane");
    EXPECT_EQ(records[0].category, "local-store");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "The database could not be opened.");
    EXPECT_EQ(records[1].subsystem, "org.example.other");
    EXPECT_EQ(records[1].category, "latency");
    EXPECT_EQ(records[1].level, LogLevel::info);
    EXPECT_EQ(capture.messages("local-store"),
              (std::vector<std::string>{"The database could not be opened.", "100% done"}));
    EXPECT_EQ(capture.messages("latency"), std::vector<std::string>{"stage=first_audio ms=12.5 session=A"});
}

TEST(LogCapture, DebugLinesAreWrittenOnlyWhileDebugLoggingIsOn) {
    EXPECT_FALSE(debugLoggingRequested(nullptr));
    EXPECT_FALSE(debugLoggingRequested(""));
    EXPECT_FALSE(debugLoggingRequested("0"));
    EXPECT_TRUE(debugLoggingRequested("1"));
    EXPECT_TRUE(debugLoggingRequested("yes"));

    const bool before = Logger::debugEnabled();
    LogCapture capture;
    const Logger logger("parakeet");
    Logger::setDebugEnabled(false);
    logger.debug("stage=partial dropped");
    Logger::setDebugEnabled(true);
    logger.debug("stage=partial kept");
    // Restored before the checks, because a failing ASSERT returns at once and would leave the
    // switch changed for later tests.
    Logger::setDebugEnabled(before);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[0].message, "stage=partial kept");
}

TEST(LogCapture, NestedCaptureRestoresThePreviousSink) {
    const Logger logger("latency");
    LogCapture outer;
    logger.info("before");
    {
        // Takes the lines over from outer until the block ends, so "inside" is missing from
        // outer's list below.
        LogCapture inner;
        logger.info("inside");
        EXPECT_EQ(inner.messages("latency"), std::vector<std::string>{"inside"});
    }
    logger.info("after");
    EXPECT_EQ(outer.messages("latency"), (std::vector<std::string>{"before", "after"}));
}

TEST(LogCapture, KeepsEveryLineFromSeveralThreads) {
    LogCapture capture;
    const Logger logger("latency");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger] {
            for (int i = 0; i < 100; ++i)
                logger.info("line");
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The order between threads is not fixed, so only the number is checked, 4 * 100 = 400, and
    // only after the joins, when no thread can still be writing.
    EXPECT_EQ(capture.messages("latency").size(), 400u);
}

} // namespace
} // namespace tolvane
