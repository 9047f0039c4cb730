#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

namespace tolvane {

class OwnedTask;

// A detached coroutine with an identity, so an owner can keep it in a field, cancel it when
// a newer one supersedes it and tell whether a callback comes from the current one.
// Copies share the task; two handles are equal when they name the same task. Nothing joins
// it: where the body must be gone before its owner is, use OwnedTask.
//
// An error the body ends with goes to every wait() in progress; when none is waiting, it is
// logged at error level with the task's name, so no failure goes unseen. A CancellationError
// after cancel() is the stop that was asked for and is not logged.
class TaskHandle {
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

    // Runs `body` on the current thread's event loop: at once, up to its first suspension.
    // The task keeps `body` itself alive until its coroutine ends, so a lambda body may
    // capture values; like every coroutine lambda it captures nothing by reference and never
    // `this` (hold an owner through QPointer or std::weak_ptr). `name` says in the log which
    // task failed; without one the task's id stands in.
    static TaskHandle start(Body body, std::string name = {});

    // Unique within the process.
    std::uint64_t id() const;
    const std::string& name() const;
    // Asks the body to stop through its token; cooperative, so the body decides when.
    void cancel() const;
    bool isCancelled() const;
    bool isFinished() const;
    // Completes when the body ends and rethrows its error (typically CancellationError after
    // cancel()). Any number of coroutines may wait, on any thread with an event loop. Stopping
    // `token` ends this wait (with CancellationError), not the task.
    QCoro::Task<void> wait(std::stop_token token = {}) const;

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

private:
    friend class OwnedTask;
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Static with parameters by value: the frame owns what it uses.
    static QCoro::Task<void> run(Body body, std::shared_ptr<State> state);
    static void reportUnawaited(const State& state, const std::exception_ptr& error);
    // Blocks the calling thread until the body has ended; for a join from another thread.
    void blockUntilFinished() const;

    std::shared_ptr<State> state_;
};

} // namespace tolvane
