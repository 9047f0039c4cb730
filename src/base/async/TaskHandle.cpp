/*
 * Runs a body as a detached coroutine and publishes how it ended. start() builds a State shared by
 * the handles and the coroutine frame; run() awaits the body, sets `finished`, then settles
 * `ended`, which completes each wait(). An error that reached no waiter is logged instead.
 */
#include "base/async/TaskHandle.h"

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"

#include <atomic>
#include <exception>

namespace tolvane {

struct TaskHandle::State {
    std::uint64_t id = 0;
    std::string name;
    std::stop_source stop;
    std::atomic<bool> finished = false;
    Resolution<void> ended;
};

namespace {

std::atomic<std::uint64_t> nextTaskId{1};

const Logger& logger() {
    static const Logger instance("tasks");
    return instance;
}

} // namespace

TaskHandle TaskHandle::start(Body body, std::string name) {
    auto state = std::make_shared<State>();
    state->id = nextTaskId.fetch_add(1, std::memory_order_relaxed);
    state->name = name.empty() ? "task " + std::to_string(state->id) : std::move(name);
    // Dropping the returned task detaches the coroutine; it frees itself when it ends.
    run(std::move(body), state);
    return TaskHandle(std::move(state));
}

// A capturing lambda body lives inside `body`, in this frame, until its coroutine ends.
QCoro::Task<void> TaskHandle::run(Body body, std::shared_ptr<State> state) {
    std::exception_ptr error;
    try {
        // Thrown inside the try, so start() still returns a handle; the error is logged and later
        // wait() calls rethrow it.
        if (!body)
            throw std::bad_function_call();
        co_await body(state->stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    // Set before `ended` settles, so a coroutine resumed from wait() already sees isFinished()
    // true.
    state->finished = true;
    state->finished.notify_all();
    if (!error) {
        state->ended.resolve();
    } else if (state->ended.rejectCounting(error) == 0u) {
        // The count was 0, so no wait() was pending; with 2 waiters it would be 2 and nothing is
        // logged.
        reportUnawaited(*state, error);
    }
}

void TaskHandle::reportUnawaited(const State& state, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // A cancellation that arrives without cancel(), say from another task the body awaited,
        // still gets logged.
        if (state.stop.stop_requested())
            return; // the stop its owner asked for
        logger().error("Task \"" + state.name + "\" was canceled from within and nobody awaited it.");
    } catch (const std::exception& failure) {
        logger().error("Task \"" + state.name + "\" failed and nobody awaited it: " + userMessageOf(failure));
    } catch (...) {
        logger().error("Task \"" + state.name + "\" failed with an unknown error and nobody awaited it.");
    }
}

void TaskHandle::blockUntilFinished() const {
    // Returns at once if the flag is already true. It runs no event loop, so on the thread the
    // body resumes on it could block forever.
    state_->finished.wait(false);
}

std::uint64_t TaskHandle::id() const {
    return state_->id;
}

const std::string& TaskHandle::name() const {
    return state_->name;
}

void TaskHandle::cancel() const {
    state_->stop.request_stop();
}

bool TaskHandle::isCancelled() const {
    return state_->stop.stop_requested();
}

bool TaskHandle::isFinished() const {
    return state_->finished;
}

QCoro::Task<void> TaskHandle::wait(std::stop_token token) const {
    return state_->ended.value(std::move(token));
}

} // namespace tolvane
