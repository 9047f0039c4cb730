/*
 * Checks how coroutine tasks end: stopped by their owner, failing with nobody waiting, or cut off
 * by a time limit. Small coroutines wait on a Resolution, a stream or a sleep with a stop token,
 * write what they receive through a pointer to a vector, and raise a shared flag when their frame
 * goes. The tests destroy, replace, cancel or time out the task, then look at the flag, the vector
 * or the log. Where the event loop has to turn meanwhile, they use runTask, waitUntil or
 * processEvents.
 */
#include "base/Log.h"
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/async/OwnedTask.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "base/async/Timeout.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::waitUntil;

// Sets its flag when the coroutine frame holding it is destroyed.
struct FrameMark {
    // Shared, so the test can still read the flag after the frame and its pointer are gone.
    std::shared_ptr<bool> gone;
    explicit FrameMark(std::shared_ptr<bool> flag) : gone(std::move(flag)) {}
    // A copy would raise the flag when it died, with the frame still alive.
    FrameMark(const FrameMark&) = delete;
    FrameMark& operator=(const FrameMark&) = delete;
    ~FrameMark() { *gone = true; }
};

// --- OwnedTask ---

QCoro::Task<void> receiveInto(Resolution<int> value, std::vector<int>* sink, std::shared_ptr<bool> gone,
                              std::stop_token token) {
    // As a local of the body it is destroyed on a normal end, on an exception out of the wait, and
    // when the suspended frame is destroyed.
    FrameMark mark(std::move(gone));
    sink->push_back(co_await value.value(token));
}

QCoro::Task<void> readInto(AsyncStream<int>::Reader reader, std::vector<int>* sink,
                           std::shared_ptr<bool> gone, std::stop_token token) {
    FrameMark mark(std::move(gone));
    // Tests whether a value is there, not what it is, so a received 0 is recorded and only an
    // empty optional ends the loop.
    while (auto value = co_await reader.next(token))
        sink->push_back(*value);
}

QCoro::Task<void> sleepThenRecord(std::vector<int>* sink, std::shared_ptr<bool> gone, std::stop_token token) {
    FrameMark mark(std::move(gone));
    // Far longer than the test runs, so only a stop can end the wait; a 0 in the sink would mean
    // the body wrongly went on.
    co_await sleepFor(1h, token);
    sink->push_back(0);
}

// The owner keeps what its task writes to; its destructor must leave no frame that could
// write there once the value it waited for arrives.
struct Owner {
    std::vector<int> received;
    // Declared after received and so destroyed before it: the vector still exists while the task's
    // destructor ends the body. Swapping the two would leave the body a pointer to a dead vector.
    OwnedTask task;
};

TEST(OwnedTask, DestroyingTheOwnerMidWaitEndsTheBodyBeforeTheDestructorReturns) {
    LogCapture log;
    Resolution<int> value;
    auto stream = AsyncStream<int>::make();
    using Start = std::function<OwnedTask(std::vector<int>*, std::shared_ptr<bool>)>;
    const std::vector<std::pair<const char*, Start>> bodies = {
        {"waiting on a Resolution",
         [value](std::vector<int>* sink, std::shared_ptr<bool> gone) {
             // The inner lambda is no coroutine itself; it passes its captures to receiveInto by
             // value, so the frame holds its own copies and does not depend on the closure.
             return OwnedTask(
                 [value, sink, gone](std::stop_token t) { return receiveInto(value, sink, gone, t); });
         }},
        {"reading a stream",
         [reader = stream->reader()](std::vector<int>* sink, std::shared_ptr<bool> gone) {
             return OwnedTask(
                 [reader, sink, gone](std::stop_token t) { return readInto(reader, sink, gone, t); });
         }},
        {"sleeping", [](std::vector<int>* sink, std::shared_ptr<bool> gone) {
             return OwnedTask([sink, gone](std::stop_token t) { return sleepThenRecord(sink, gone, t); });
         }}};
    for (const auto& [name, start] : bodies) {
        SCOPED_TRACE(name);
        auto gone = std::make_shared<bool>(false);
        auto owner = std::make_unique<Owner>();
        owner->task = start(&owner->received, gone);
        // The body must still be suspended in its wait, or the flag check below would prove
        // nothing.
        ASSERT_FALSE(owner->task.isFinished());
        owner.reset();
        // Checked before the loop turns again, so the destructor itself must have ended the body.
        EXPECT_TRUE(*gone);
    }
    // What the bodies waited for arrives after their owners are gone.
    value.resolve(1);
    stream->yield(1);
    // Gives a leftover resumption its chance to run; it would write through a sink whose owner is
    // gone.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.messages("tasks").empty()); // the stop we asked for is no error
}

TEST(OwnedTask, AssigningANewTaskJoinsTheOldOneAndMovingKeepsOnlyOneOwner) {
    Resolution<int> value;
    std::vector<int> received;
    auto firstGone = std::make_shared<bool>(false);
    OwnedTask task([value, sink = &received, firstGone](std::stop_token t) {
        return receiveInto(value, sink, firstGone, t);
    });
    auto secondGone = std::make_shared<bool>(false);
    // The new task is built before the assignment ends the old one, so for a moment both wait on
    // value. The single 4 at the end shows that the first body took nothing.
    task = OwnedTask::start([value, sink = &received, secondGone](std::stop_token t) {
        return receiveInto(value, sink, secondGone, t);
    });
    EXPECT_TRUE(*firstGone);
    EXPECT_FALSE(*secondGone);

    OwnedTask moved = std::move(task);
    EXPECT_TRUE(task.isFinished()); // the moved-from owner holds nothing and joins nothing
    EXPECT_EQ(moved.handle().name(), "task " + std::to_string(moved.handle().id()));
    auto waiting = moved.wait();
    value.resolve(4);
    runTask(std::move(waiting));
    EXPECT_EQ(received, std::vector<int>{4});
}

TEST(OwnedTask, DestroyedOnAnotherThreadItWaitsForTheStartingLoopToEndTheBody) {
    std::vector<int> received;
    auto gone = std::make_shared<bool>(false);
    auto task = std::make_unique<OwnedTask>(
        [sink = &received, gone](std::stop_token t) { return sleepThenRecord(sink, gone, t); });
    std::atomic<bool> destroyed = false;
    std::thread owner([&] {
        task.reset();
        destroyed = true;
    });
    // The body can end only through this thread's loop, so the join completing shows it did.
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
    // Joining before destroyed is seen would deadlock: that thread waits for this loop to end the
    // body, and this loop would stand still in join().
    owner.join();
    EXPECT_TRUE(waitUntil([&] { return *gone; }));
    EXPECT_TRUE(received.empty());
}

// --- errors nobody awaits ---

TEST(TaskHandleErrors, AnErrorNobodyAwaitsIsLoggedWithTheTaskNameAndOnlyThen) {
    // awaited and cancelled choose what happens between start and failure; expected is the whole
    // list of "tasks" lines, empty where the failure must stay silent.
    struct Case {
        const char* name;
        bool awaited;
        bool cancelled;
        std::function<void()> fail;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unawaited failure",
         false,
         false,
         [] { throw std::runtime_error("disk full"); },
         {"Task \"saver\" failed and nobody awaited it: disk full"}},
        {"awaited failure", true, false, [] { throw std::runtime_error("disk full"); }, {}},
        {"cancellation after cancel()", false, true, [] { throw CancellationError(); }, {}},
        {"cancellation nobody asked for",
         false,
         false,
         [] { throw CancellationError(); },
         {"Task \"saver\" was canceled from within and nobody awaited it."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Resolution<> gate;
        // This lambda is itself a coroutine, so gate and fail live in the closure, not the frame,
        // and the closure must outlive the body.
        const auto handle = TaskHandle::start(
            [gate, fail = c.fail](std::stop_token) -> QCoro::Task<void> {
                // Holds the failure back until the waiter or the cancel is in place. The wait is
                // given no token, so the body goes on to fail() even after cancel().
                co_await gate.value();
                fail();
            },
            "saver");
        std::optional<QCoro::Task<void>> waiter;
        if (c.awaited)
            waiter.emplace(handle.wait());
        if (c.cancelled)
            handle.cancel();
        gate.resolve();
        ASSERT_TRUE(waitUntil([&] { return handle.isFinished(); }));
        if (waiter) {
            EXPECT_THROW(runTask(std::move(*waiter)), std::runtime_error);
        }
        EXPECT_EQ(log.messages("tasks"), c.expected);
        for (const auto& record : log.records())
            EXPECT_EQ(record.level, LogLevel::error);
    }
}

// --- withTimeout ---

TEST(WithTimeout, ThePassingLimitStopsTheBodyAndThrowsTimeoutError) {
    ManualSleepSource sleeps;
    Resolution<int> never;
    auto gone = std::make_shared<bool>(false);
    std::vector<int> received;
    auto running = withTimeout<void>(sleeps, 5s, [never, sink = &received, gone](std::stop_token t) {
        return receiveInto(never, sink, gone, t);
    });
    // The limit's sleep is registered by the call itself, before anything awaits running, so the
    // clock can be advanced straight away.
    ASSERT_EQ(sleeps.pendingSleeps(), 1u);
    sleeps.advance(4s);
    EXPECT_FALSE(running.isReady());
    // Brings the total to 4 s + 1 s = 5 s, and reaching the limit exactly already counts as
    // passing it.
    sleeps.advance(1s);
    EXPECT_THROW(runTask(std::move(running)), TimeoutError);
    EXPECT_TRUE(*gone);
    EXPECT_TRUE(received.empty());
}

QCoro::Task<int> answerOrFail(Resolution<int> gate, bool fails, std::stop_token token) {
    const int value = co_await gate.value(token);
    if (fails)
        throw std::runtime_error("no answer");
    co_return value;
}

TEST(WithTimeout, ABodyThatEndsFirstStopsTheTimerAndKeepsItsOutcome) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "body fails" : "body answers");
        ManualSleepSource sleeps;
        Resolution<int> gate;
        auto running = withTimeout(sleeps, 5s,
                                   [gate, fails](std::stop_token t) { return answerOrFail(gate, fails, t); });
        gate.resolve(42);
        if (fails) {
            EXPECT_THROW(runTask(std::move(running)), std::runtime_error);
        } else {
            EXPECT_EQ(runTask(std::move(running)), 42);
        }
        // A body that ends first must take the timer's sleep with it, whether it answered or
        // failed.
        EXPECT_EQ(sleeps.pendingSleeps(), 0u);
    }
}

TEST(WithTimeout, TheCallersStopEndsBodyAndTimerWithCancellationError) {
    for (const bool stoppedBefore : {false, true}) {
        SCOPED_TRACE(stoppedBefore ? "stopped before the call" : "stopped while running");
        ManualSleepSource sleeps;
        Resolution<int> never;
        std::stop_source stop;
        if (stoppedBefore)
            stop.request_stop();
        auto running = withTimeout(
            sleeps, 5s, [never](std::stop_token t) { return answerOrFail(never, false, t); },
            stop.get_token());
        // Changes nothing in the round that was stopped before the call, since a stop source can
        // be stopped only once.
        stop.request_stop();
        EXPECT_THROW(runTask(std::move(running)), CancellationError);
        EXPECT_EQ(sleeps.pendingSleeps(), 0u);
    }
}

} // namespace
} // namespace tolvane
