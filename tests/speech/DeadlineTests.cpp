/*
 * Races operations against a time limit, using a sleep source that moves when the test advances
 * it, so no test waits for real time to pass. One helper throws when the timer wins and asks the
 * operation to stop; the other answers true or false and leaves the operation alone. A test must
 * see the sleep pending before it advances, or the time could pass before the timer has begun.
 */
#include <gtest/gtest.h>

#include "support/EventLoop.h"

#include "speech/SpeechOperationDeadline.h"

namespace tolvane {
namespace {

using testing::runTask;
using testing::waitUntil;
using namespace std::chrono_literals;

struct DeadlineFixture : ::testing::Test {
    std::shared_ptr<ManualSleepSource> sleeper = std::make_shared<ManualSleepSource>();

    // Each race has the same 1500 ms limit, and the label becomes the start of the timeout
    // message.
    template <class T> QCoro::Task<T> race(SpeechOperationDeadline::Operation<T> op) {
        return SpeechOperationDeadline::run<T>(std::move(op), 1500ms, "Nova-3 Streaming", sleeper);
    }
};

TEST_F(DeadlineFixture, OutcomesOfTheRace) {
    EXPECT_EQ(runTask(race<std::string>([](std::stop_token) -> QCoro::Task<std::string> { co_return "text"; })),
              "text");

    try {
        runTask(race<std::string>([](std::stop_token) -> QCoro::Task<std::string> {
            throw std::runtime_error("socket reset");
            // Never reached, but it makes the lambda a coroutine, so the exception travels inside
            // the task and is not thrown by the call itself.
            co_return "";
        }));
        FAIL();
    } catch (const WendralError& error) {
        // The text of a foreign exception becomes the subject of the user's sentence.
        EXPECT_EQ(error.userMessage(), "socket reset is unavailable.");
    }

    // Our own errors already say the right thing and pass unchanged.
    try {
        runTask(race<void>([](std::stop_token) -> QCoro::Task<void> {
            throw WendralError::emptyTranscript();
            co_return;
        }));
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error, WendralError::emptyTranscript());
    }

    // Cancellation is not wrapped as a provider failure, so callers can still tell it apart.
    EXPECT_THROW(runTask(race<void>([](std::stop_token) -> QCoro::Task<void> {
                     throw CancellationError();
                     co_return;
                 })),
                 CancellationError);
}

TEST_F(DeadlineFixture, TheTimerWinsAndCancelsTheOperation) {
    auto stopped = std::make_shared<bool>(false);
    Resolution<void> never;
    auto running = race<std::string>([never, stopped](std::stop_token token) -> QCoro::Task<std::string> {
        // The callback records the stop request, but the operation stays suspended on never, so
        // the timeout has to be reported without waiting for the operation to end.
        std::stop_callback onStop(token, [stopped] { *stopped = true; });
        co_await never.value();
        co_return "late";
    });
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(1499ms);
    EXPECT_EQ(sleeper->pendingSleeps(), 1u);
    sleeper->advance(1ms);
    try {
        runTask(std::move(running));
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Nova-3 Streaming took too long to respond.");
    }
    EXPECT_TRUE(*stopped);
    never.resolve(); // its late result is ignored
}

TEST_F(DeadlineFixture, FinishesBeforeDeadlineNeverCancelsTheOperation) {
    Resolution<void> gate;
    auto operation = TaskHandle::start([gate](std::stop_token) -> QCoro::Task<void> { return gate.value(); });
    auto late = finishesBeforeDeadline(operation, 3s, sleeper);
    ASSERT_TRUE(waitUntil([&] { return sleeper->pendingSleeps() == 1; }));
    sleeper->advance(3s);
    EXPECT_FALSE(runTask(std::move(late)));
    // Running out of time has left the operation untouched, so the same handle can be waited for
    // again below.
    EXPECT_FALSE(operation.isFinished());
    EXPECT_FALSE(operation.isCancelled());

    auto early = finishesBeforeDeadline(operation, 3s, sleeper);
    gate.resolve();
    EXPECT_TRUE(runTask(std::move(early)));
}

} // namespace
} // namespace tolvane
