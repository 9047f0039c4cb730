/*
 * Checks what happens when a wait ends in some way other than by its result: a stop request, a
 * destroyed coroutine frame, or a producer that goes away. The stop tests run the same steps over
 * a table of waits, each paired with an action that satisfies it. Below that, a bare coroutine
 * type lets a test destroy a frame while it is suspended, which a normal task would not allow so
 * directly. The last group drops the owners of a pending outcome and expects BrokenPromiseError
 * instead of a wait without end.
 */
#include "base/async/AsyncStream.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::runTask;
using testing::waitUntil;

// Drops the result so that waits with different result types fit one function signature. Errors,
// CancellationError among them, still pass through the co_await.
template <class T> QCoro::Task<void> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Each primitive's wait, and how to give it what it waits for.
struct Waits {
    // The lambdas from cases() capture `this`, so a Waits must stay where it is and outlive every
    // case and task made from it.
    Resolution<int> resolution;
    std::shared_ptr<AsyncStream<int>> stream = AsyncStream<int>::make();
    std::shared_ptr<AsyncStream<int>> readStream = AsyncStream<int>::make();
    Resolution<> gate;
    // Must be declared after `gate`, since members are initialised in declaration order and this
    // copies it. The copy shares the gate's state, so resolving `gate` ends the task.
    TaskHandle task = TaskHandle::start([gate = gate](std::stop_token) { return gate.value(); });

    // `wait` starts a new wait on each call, so one case can be waited on, stopped and waited on
    // again. `settle` provides what that wait needs.
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(std::stop_token)> wait;
        std::function<void()> settle;
    };

    // The stream and its reader are tested on two separate streams, so a value meant for one case
    // cannot be taken by the other.
    std::vector<Case> cases() {
        return {
            {"Resolution::value", [this](std::stop_token t) { return discard(resolution.value(t)); },
             [this] { resolution.resolve(1); }},
            {"AsyncStream::next", [this](std::stop_token t) { return discard(stream->next(t)); },
             [this] { stream->yield(1); }},
            {"AsyncStream::Reader::next",
             [this](std::stop_token t) { return discard(readStream->reader().next(t)); },
             [this] { readStream->yield(1); }},
            {"TaskHandle::wait", [this](std::stop_token t) { return task.wait(t); },
             [this] { gate.resolve(); }},
        };
    }
};

TEST(StopWhileWaiting, EndsEachWaitWithCancellationErrorAndLeavesThePrimitiveUsable) {
    Waits waits;
    for (const auto& c : waits.cases()) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        auto waiting = c.wait(stop.get_token());
        ASSERT_FALSE(waiting.isReady());
        // The stop comes from another thread, but the join completes it before runTask begins, so
        // the outcome does not depend on timing.
        std::thread([&stop] { stop.request_stop(); }).join();
        // Had the stop not woken the waiter, the guard would end runTask with another error.
        EXPECT_THROW(runTask(std::move(waiting), 10s), CancellationError);

        // The cancelled waiter is gone from the primitive: a new one (the stream allows only
        // one) is woken by what comes next.
        auto next = c.wait({});
        c.settle();
        EXPECT_NO_THROW(runTask(std::move(next), 10s));
    }
}

// Each primitive is settled first, so a result is ready when the stopped wait begins. The stop
// must still win, and it must not use up the value: both streams hand out their 1 afterwards.
TEST(StopWhileWaiting, AnAlreadyStoppedTokenEndsTheWaitAtOnceAndTakesNothing) {
    Waits waits;
    std::stop_source stopped;
    stopped.request_stop();
    for (const auto& c : waits.cases()) {
        SCOPED_TRACE(c.name);
        c.settle();
        EXPECT_THROW(runTask(c.wait(stopped.get_token())), CancellationError);
    }
    EXPECT_EQ(runTask(waits.stream->next()), 1);
    EXPECT_EQ(runTask(waits.readStream->reader().next()), 1);
}

// A wake and a stop arriving together from two threads resume the waiter once (a second
// resume would be a use after free), and a value the stop beat stays for the next read.
TEST(StopWhileWaiting, AWakeAndAStopAtTheSameMomentResumeOnceAndLoseNothing) {
    // Which thread wins differs from run to run, so the race is repeated, with the round number as
    // the value to tell a stale one apart.
    for (int round = 0; round < 100; ++round) {
        auto stream = AsyncStream<int>::make();
        Resolution<int> resolution;
        std::stop_source stop;
        // Both waits share one stop source and are suspended before either thread starts, so each
        // of them faces a wake and a stop at once.
        auto reading = stream->next(stop.get_token());
        auto awaiting = resolution.value(stop.get_token());

        std::latch go(2);
        std::thread waker([&] {
            go.arrive_and_wait();
            stream->yield(round);
            resolution.resolve(round);
        });
        std::thread stopper([&] {
            go.arrive_and_wait();
            stop.request_stop();
        });
        waker.join();
        stopper.join();

        // Either winner is correct. If the wake won in round 7, the read returns 7; if the stop
        // won, the read throws and 7 must still be in the stream for the next reader.
        try {
            EXPECT_EQ(runTask(std::move(reading), 10s), round);
        } catch (const CancellationError&) {
            EXPECT_EQ(runTask(stream->next(), 10s), round);
        }
        // A cancelled wait takes nothing from a resolution, so there is no value to look for
        // afterwards. What matters is that the wait ends, with either result.
        try {
            EXPECT_EQ(runTask(std::move(awaiting), 10s), round);
        } catch (const CancellationError&) {
        }
    }
}

// --- a frame destroyed while it waits ---

struct Frame {
    // The body starts inside the call and runs to its first suspension. It also suspends at its
    // end, so the frame is not freed by itself and destroy() stays valid even if the body has
    // completed.
    struct promise_type {
        Frame get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
    };
    // A plain handle without a destructor behind it: the test must call destroy() exactly once.
    std::coroutine_handle<promise_type> handle;
};

// The smallest source a StoppableWait can work with. It is not ready at any time, so a wait on it
// has to suspend and be listed.
struct ListedSource {
    std::mutex mutex;
    std::vector<const detail::QueuedResumer*> waiters;
    bool readyLocked() const { return false; }
    void enlistLocked(const detail::QueuedResumer* waiter) { waiters.push_back(waiter); }
    // Returns false when the waiter is no longer listed, for example because wakeAll() has already
    // taken it out.
    bool delistLocked(const detail::QueuedResumer* waiter) { return std::erase(waiters, waiter) > 0; }
    void wakeAll() {
        std::lock_guard lock(mutex);
        // The list is emptied as it is read, so a waiter is posted at most once however often
        // wakeAll() is called.
        for (const auto* waiter : std::exchange(waiters, {}))
            waiter->post();
    }
};

// `wait` is a local of the frame, so destroying the frame also destroys it and must withdraw its
// registration. `resumed` is shared because the test reads it after the frame is gone.
Frame waitInFrame(ListedSource& source, std::stop_token token, std::shared_ptr<bool> resumed) {
    detail::StoppableWait<ListedSource> wait(source, std::move(token));
    co_await detail::AwaitInPlace(wait);
    *resumed = true;
}

TEST(StopWhileWaiting, AWaitingFrameThatIsDestroyedCanBeNeitherWokenNorStopped) {
    for (const bool woken : {false, true}) {
        SCOPED_TRACE(woken ? "woken before destruction" : "destroyed while listed");
        ListedSource source;
        std::stop_source stop;
        auto resumed = std::make_shared<bool>(false);
        Frame frame = waitInFrame(source, stop.get_token(), resumed);
        if (woken)
            source.wakeAll(); // the resume is posted, then the frame goes before it runs
        frame.handle.destroy();

        // Everything that could still reach the dead frame is tried: a wake, a stop, and the
        // events already queued. A waiter left in the list or a resume still pending would touch
        // freed memory here.
        source.wakeAll();
        stop.request_stop();
        QCoreApplication::processEvents();
        EXPECT_FALSE(*resumed);
    }
}

// --- producers that go away ---

TEST(BrokenPromise, DroppingEveryCopyOfAnUnsettledResolutionFailsItsWaiters) {
    // The optional lets the test drop its own copy at a chosen moment with reset().
    std::optional<Resolution<int>> producer(std::in_place);
    auto first = producer->value();
    auto second = producer->value();
    // A second copy is moved into the thread and destroyed there. That must not fail the waiters
    // while `producer` still exists.
    std::thread([copy = *producer]() mutable { Resolution<int> gone = std::move(copy); }).join();
    EXPECT_FALSE(first.isReady()); // a copy remains, so the outcome can still come
    producer.reset();
    EXPECT_THROW(runTask(std::move(first), 10s), BrokenPromiseError);
    EXPECT_THROW(runTask(std::move(second), 10s), BrokenPromiseError);
}

// The reader does not count as a producer, so it outlives the stream pointer that the thread
// drops. The buffered 1 and 2 come first, then the error once, then a plain end, the same order as
// after finishWithError().
TEST(BrokenPromise, AStreamWhoseProducersAreGoneEndsWithBrokenPromiseAfterItsValues) {
    auto stream = AsyncStream<int>::make();
    auto reader = stream->reader();
    auto waiting = reader.next();
    std::thread([producer = std::move(stream)]() mutable {
        producer->yield(1);
        producer->yield(2);
        producer.reset();
    }).join();

    EXPECT_EQ(runTask(std::move(waiting), 10s), 1);
    EXPECT_EQ(runTask(reader.next(), 10s), 2);
    EXPECT_THROW(runTask(reader.next(), 10s), BrokenPromiseError);
    EXPECT_EQ(runTask(reader.next()), std::nullopt);

    // A consumer waiting in next() holds no reference, so dropping the last pointer fails it.
    auto only = AsyncStream<int>::make();
    auto next = only->next();
    only.reset();
    EXPECT_THROW(runTask(std::move(next), 10s), BrokenPromiseError);
}

// Once an outcome is set, losing the producer changes nothing: the reader sees the normal end and
// the waiter that registered earlier still receives 3.
TEST(BrokenPromise, AFinishedStreamOrASettledResolutionIsNotBrokenByItsProducerLeaving) {
    auto stream = AsyncStream<int>::make();
    auto reader = stream->reader();
    stream->finish();
    stream.reset();
    EXPECT_EQ(runTask(reader.next()), std::nullopt);

    std::optional<Resolution<int>> resolution(std::in_place);
    auto waiting = resolution->value();
    resolution->resolve(3);
    resolution.reset();
    EXPECT_EQ(runTask(std::move(waiting)), 3);
}

// With its source gone, nothing could move the time to this deadline, so the sleep has to fail
// instead of hanging.
TEST(BrokenPromise, AManualSleepSourceDestroyedUnderAPendingSleepEndsIt) {
    auto source = std::make_unique<ManualSleepSource>();
    auto sleeping = source->sleepFor(1s, {});
    source.reset();
    EXPECT_THROW(runTask(std::move(sleeping), 10s), BrokenPromiseError);
}

} // namespace
} // namespace tolvane
