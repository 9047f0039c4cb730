#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tolvane {

// A detached coroutine with an identity, so an owner can keep it in a field, cancel it when
// a newer one supersedes it and tell whether a callback comes from the current one.
// Copies share the task; two handles are equal when they name the same task.
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

    // Runs `body` on the current thread's event loop: at once, up to its first suspension.
    // The handle keeps `body` alive until it ends, so a lambda body may capture what it uses.
    static TaskHandle start(Body body);

    // Unique within the process.
    std::uint64_t id() const;
    // Asks the body to stop through its token; cooperative, so the body decides when.
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    // Completes when the body ends and rethrows its error (typically CancellationError after
    // cancel()). Any number of coroutines may wait, on any thread with an event loop.
    QCoro::Task<void> wait() const;

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

private:
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Static with parameters by value: the frame owns what it uses.
    static QCoro::Task<void> run(Body body, std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace tolvane
