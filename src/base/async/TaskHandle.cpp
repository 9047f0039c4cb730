#include "base/async/TaskHandle.h"

#include "base/async/Resolution.h"

#include <atomic>
#include <exception>

namespace tolvane {

struct TaskHandle::State {
    std::uint64_t id = 0;
    std::stop_source stop;
    std::atomic<bool> finished = false;
    Resolution<void> ended;
};

namespace {
std::atomic<std::uint64_t> nextTaskId{1};
} // namespace

TaskHandle TaskHandle::start(Body body) {
    auto state = std::make_shared<State>();
    state->id = nextTaskId.fetch_add(1, std::memory_order_relaxed);
    // Dropping the returned task detaches the coroutine; it frees itself when it ends.
    run(std::move(body), state);
    return TaskHandle(std::move(state));
}

// A capturing lambda body lives inside `body`, in this frame, until its coroutine ends.
QCoro::Task<void> TaskHandle::run(Body body, std::shared_ptr<State> state) {
    std::exception_ptr error;
    try {
        if (!body)
            throw std::bad_function_call();
        co_await body(state->stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    state->finished = true;
    if (error) {
        state->ended.reject(error);
    } else {
        state->ended.resolve();
    }
}

std::uint64_t TaskHandle::id() const {
    return state_->id;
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

QCoro::Task<void> TaskHandle::wait() const {
    return state_->ended.value();
}

} // namespace tolvane
