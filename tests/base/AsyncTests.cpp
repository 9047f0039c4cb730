/*
 * Exercises the asynchronous building blocks: sleeps, a value stream, a resolution that is settled
 * once, and a handle on a running task. A QCoro task runs at once up to its first suspension, so a
 * test can start a wait, change what it waits for, and then pass the task to runTask, which
 * returns its result or rethrows its error. Starting the wait first matters: otherwise the test
 * would cover the path where the outcome is already there. Where threads are used, they settle or
 * stop something while the waiting coroutine belongs to the main thread.
 */
#include "base/Clock.h"
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::waitUntil;

// --- sleepFor ---

TEST(SleepFor, LastsAtLeastItsDurationOnTheContinuousClock) {
    const auto start = ContinuousClock::now();
    runTask(sleepFor(20ms));
    EXPECT_GE(ContinuousClock::now() - start, 20ms);
}

// Both durations give a task that is ready before runTask sees it, so no suspension took place.
// The second call shows that the token is looked at even when there is nothing to wait for.
TEST(SleepFor, ZeroOrNegativeDurationReturnsAtOnceButStillHonoursCancellation) {
    std::stop_source stopped;
    stopped.request_stop();
    for (const std::chrono::nanoseconds duration : {0ns, std::chrono::nanoseconds(-5ms)}) {
        auto sleeping = sleepFor(duration);
        EXPECT_TRUE(sleeping.isReady());
        runTask(std::move(sleeping));
        EXPECT_THROW(runTask(sleepFor(duration, stopped.get_token())), CancellationError);
    }
}

// The one-hour sleep cannot run out within the 10s guard, so the stop is the one thing that can
// end it. The join puts the stop before runTask, while the sleeper is already suspended.
TEST(SleepFor, StopFromAnotherThreadEndsTheSleepWithCancellationError) {
    std::stop_source source;
    auto sleeping = sleepFor(1h, source.get_token());
    EXPECT_FALSE(sleeping.isReady());
    std::thread([&source] { source.request_stop(); }).join();
    // Had the stop not woken the sleeper, the guard would end runTask with another error.
    EXPECT_THROW(runTask(std::move(sleeping), 10s), CancellationError);
}

// The coroutine keeps references to `source` and `woken`, so both must outlive the task. The empty
// stop token means the sleep can end just by the source's time moving.
QCoro::Task<void> sleepThenRecord(ManualSleepSource& source, std::chrono::nanoseconds duration, int tag,
                                  std::vector<int>& woken) {
    co_await source.sleepFor(duration, {});
    woken.push_back(tag);
}

TEST(SleepManualSource, WakesSleepersInDeadlineOrderOnlyWhenTimeMoves) {
    ManualSleepSource source;
    std::vector<int> woken;
    // The sleeps begin in the order 30, 10, 20 ms, so waking them in order of registration would
    // record 3, 1, 2 and fail the last check.
    auto third = sleepThenRecord(source, 30ms, 3, woken);
    auto first = sleepThenRecord(source, 10ms, 1, woken);
    auto second = sleepThenRecord(source, 20ms, 2, woken);

    // 15 ms lies between the first two deadlines: the 10 ms sleeper is due, while those at 20 and
    // 30 ms must stay asleep.
    source.advance(15ms);
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    EXPECT_FALSE(second.isReady());
    EXPECT_FALSE(third.isReady());

    // One jump passes both remaining deadlines together. The sleepers must still resume by
    // deadline, 20 ms before 30 ms, and not in the order they were started.
    source.advance(1h);
    ASSERT_TRUE(waitUntil([&] { return second.isReady() && third.isReady(); }));
    EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
}

TEST(SleepManualSource, StopEndsTheSleepWithCancellationError) {
    ManualSleepSource source;
    std::stop_source stop;
    auto sleeping = source.sleepFor(1s, stop.get_token());
    stop.request_stop();
    EXPECT_THROW(runTask(std::move(sleeping)), CancellationError);
    // A cancelled sleep must also leave the source's list, or a later advance() would try to wake
    // a sleeper that is gone.
    EXPECT_EQ(source.pendingSleeps(), 0u);
}

// --- AsyncStream ---

using IntStream = AsyncStream<int>;

// The result lives outside the coroutine so that the values read before an error can still be
// checked after the task has thrown.
struct Drained {
    std::vector<int> values;
    bool stayedOnConsumerThread = true;
};

// Reads until the end; a thrown error leaves what was read so far in `drained`.
QCoro::Task<void> drainInto(std::shared_ptr<IntStream> stream, Drained& drained) {
    // The body runs in the caller's thread until its first suspension, so this records the thread
    // that started the drain.
    const auto consumerThread = std::this_thread::get_id();
    for (;;) {
        // An empty optional is the normal end and leaves the loop. An error end is thrown out of
        // this co_await and leaves the coroutine instead.
        std::optional<int> value = co_await stream->next();
        if (std::this_thread::get_id() != consumerThread)
            drained.stayedOnConsumerThread = false;
        if (!value)
            break;
        drained.values.push_back(*value);
    }
}

TEST(StreamOfValues, DeliversValuesInOrderToAWaitingConsumerThenEnds) {
    auto stream = IntStream::make();
    Drained drained;
    auto consuming = drainInto(stream, drained);
    // Proves that the consumer is already suspended in next(), so the first yield has a waiter to
    // wake and does not just fill the buffer.
    EXPECT_FALSE(consuming.isReady());
    for (int value : {1, 2, 3})
        EXPECT_TRUE(stream->yield(value));
    stream->finish();
    EXPECT_TRUE(stream->isFinished());

    runTask(std::move(consuming));
    EXPECT_EQ(drained.values, (std::vector<int>{1, 2, 3}));
    // The end is lasting: reading again after it gives nullopt at once instead of waiting for a
    // value that cannot come.
    EXPECT_EQ(runTask(stream->next()), std::nullopt);
}

// The error stands behind the buffered values: 1 and 2 are read first, then the third read throws.
// The read after that sees a plain end, so the error is reported once.
TEST(StreamOfValues, ErrorEndDeliversBufferedValuesThenThrowsOnce) {
    auto stream = IntStream::make();
    stream->yield(1);
    stream->yield(2);
    stream->finishWithError(std::make_exception_ptr(std::runtime_error("engine closed")));

    Drained drained;
    EXPECT_THROW(runTask(drainInto(stream, drained)), std::runtime_error);
    EXPECT_EQ(drained.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(runTask(stream->next()), std::nullopt);
}

// The first end decides how the stream closes, and the value yielded before it is kept. Both kinds
// of end are tried, since a later finishWithError() must not turn a normal end into a failure, nor
// replace an earlier error.
TEST(StreamOfValues, ValuesAndEndsAfterTheFirstEndAreDropped) {
    struct Case {
        const char* name;
        bool endWithError;
    };
    for (const Case& c : {Case{"normal end", false}, Case{"error end", true}}) {
        SCOPED_TRACE(c.name);
        auto stream = IntStream::make();
        stream->yield(1);
        if (c.endWithError) {
            stream->finishWithError(std::make_exception_ptr(std::runtime_error("first")));
        } else {
            stream->finish();
        }
        EXPECT_FALSE(stream->yield(2));
        // A logic_error is not a runtime_error, so the check below would fail if this second error
        // took the place of the first.
        stream->finishWithError(std::make_exception_ptr(std::logic_error("second")));
        stream->finish();

        Drained drained;
        if (c.endWithError) {
            EXPECT_THROW(runTask(drainInto(stream, drained)), std::runtime_error);
        } else {
            EXPECT_NO_THROW(runTask(drainInto(stream, drained)));
        }
        EXPECT_EQ(drained.values, std::vector<int>{1});
    }
}

TEST(StreamOfValues, ProducerThreadFeedsAConsumerOnTheMainLoop) {
    constexpr int count = 2000;
    auto stream = IntStream::make();
    Drained drained;
    auto consuming = drainInto(stream, drained);
    // The thread holds its own shared pointer to the stream. `count` needs no capture because it
    // is a constant expression.
    std::thread producer([stream] {
        for (int i = 0; i < count; ++i)
            stream->yield(i);
        stream->finish();
    });
    // The consumer is run before the join so that reading and yielding can overlap. Joining first
    // would leave all 2000 values buffered before the first one was read.
    runTask(std::move(consuming));
    producer.join();

    std::vector<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(drained.values, expected);
    // Values come from the producer thread, yet each resume must happen on the thread that started
    // the consumer, as code after a co_await relies on.
    EXPECT_TRUE(drained.stayedOnConsumerThread);
}

// --- Resolution ---

TEST(Resolution, FirstOfTwoRacingResolutionsWinsForEveryAwaiter) {
    // These three awaiters are registered before any outcome exists; a fourth asks after it. Both
    // groups must see the same value.
    Resolution<int> resolution;
    std::vector<QCoro::Task<int>> early;
    for (int i = 0; i < 3; ++i)
        early.push_back(resolution.value());

    // The latch holds each thread until both have arrived, so the two resolve() calls start as
    // close together as possible.
    std::latch go(2);
    std::array<bool, 2> accepted{};
    std::vector<std::thread> resolvers;
    for (int i = 0; i < 2; ++i) {
        // `i` is captured by value because the loop goes on changing it. Each thread writes its
        // own element of `accepted`, and separate array elements can be written without a lock.
        resolvers.emplace_back([&, i] {
            go.arrive_and_wait();
            accepted[i] = resolution.resolve(i + 1);
        });
    }
    for (auto& resolver : resolvers)
        resolver.join();

    // Exactly one call may report success. If accepted is {false, true}, the second thread won
    // with i + 1 = 2, and 2 is what every awaiter must get.
    ASSERT_NE(accepted[0], accepted[1]);
    const int winner = accepted[0] ? 1 : 2;
    EXPECT_TRUE(resolution.isResolved());
    for (auto& awaiting : early)
        EXPECT_EQ(runTask(std::move(awaiting)), winner);
    EXPECT_EQ(runTask(resolution.value()), winner);
    EXPECT_FALSE(resolution.reject(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(runTask(resolution.value()), winner);
}

// A rejection settles the resolution just as a value does: the later resolve() is refused, and the
// error reaches the awaiter from before as well as one that asks afterwards.
TEST(Resolution, RejectionWinsAndIsRethrownToEveryAwaiter) {
    Resolution<std::string> resolution;
    auto early = resolution.value();
    EXPECT_TRUE(resolution.reject(std::make_exception_ptr(std::runtime_error("refused"))));
    EXPECT_FALSE(resolution.resolve("late"));
    EXPECT_THROW(runTask(std::move(early)), std::runtime_error);
    EXPECT_THROW(runTask(resolution.value()), std::runtime_error);
}

TEST(Resolution, VoidResolutionWakesItsAwaiter) {
    Resolution<> done;
    auto waiting = done.value();
    EXPECT_FALSE(waiting.isReady());
    EXPECT_TRUE(done.resolve());
    EXPECT_FALSE(done.resolve());
    EXPECT_NO_THROW(runTask(std::move(waiting)));
}

// --- TaskHandle ---

QCoro::Task<void> finishAtOnce(std::stop_token) {
    co_return;
}

// Passing the token on to the sleep is what lets cancel() end this body; without it the hour would
// have to pass.
QCoro::Task<void> sleepLong(std::stop_token token) {
    co_await sleepFor(1h, token);
}

// Identity belongs to the task, not to the handle object. The body ignores its token, so
// isCancelled() here tells that a cancel was requested through some copy, not that the work was
// cut short.
TEST(TaskHandle, HandlesHaveIdentityAndCopiesShareTheTask) {
    const auto a = TaskHandle::start(finishAtOnce);
    const auto b = TaskHandle::start(finishAtOnce);
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a == b);

    const TaskHandle copy = a;
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.id(), a.id());
    copy.cancel();
    EXPECT_TRUE(a.isCancelled());
    EXPECT_FALSE(b.isCancelled());
}

// One wait begins before the cancel and one after the body has ended. Both must throw, so the
// outcome is kept for late callers.
TEST(TaskHandle, CancelEndsTheBodyAndWaitThrowsCancellationError) {
    const auto handle = TaskHandle::start(sleepLong);
    EXPECT_FALSE(handle.isFinished());
    auto waiting = handle.wait();
    handle.cancel();
    EXPECT_THROW(runTask(std::move(waiting), 10s), CancellationError);
    EXPECT_TRUE(handle.isFinished());
    EXPECT_THROW(runTask(handle.wait()), CancellationError);
}

TEST(TaskHandle, WaitCompletesWithTheBodyAndRethrowsItsError) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing body" : "succeeding body");
        // The body captures a copy of the gate, and copies share one state, so resolving this one
        // releases the body. Until then the task stays unfinished, which gives both waiters time
        // to register.
        Resolution<> gate;
        // The handle keeps the body alive while it runs, so this capturing body is safe.
        const auto handle = TaskHandle::start([gate, fails](std::stop_token) -> QCoro::Task<void> {
            co_await gate.value();
            if (fails)
                throw std::runtime_error("body failed");
        });
        auto firstWaiter = handle.wait();
        auto secondWaiter = handle.wait();
        EXPECT_FALSE(handle.isFinished());
        gate.resolve();
        if (fails) {
            EXPECT_THROW(runTask(std::move(firstWaiter)), std::runtime_error);
            EXPECT_THROW(runTask(std::move(secondWaiter)), std::runtime_error);
        } else {
            EXPECT_NO_THROW(runTask(std::move(firstWaiter)));
            EXPECT_NO_THROW(runTask(std::move(secondWaiter)));
        }
        EXPECT_TRUE(handle.isFinished());
        // A body that fails by its own error is finished but not cancelled; the two states must
        // stay apart.
        EXPECT_FALSE(handle.isCancelled());
    }
}

} // namespace
} // namespace tolvane
