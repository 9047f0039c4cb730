#pragma once

#include "base/async/TaskHandle.h"

#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <qcoro/qcorotask.h>

namespace tolvane {

// A task its owner keeps as a member: destroying (or assigning over) it cancels the body and
// joins it, so the body's frame is gone before the destructor returns and nothing the body
// awaited can later resume it into an owner that no longer exists.
//
// The join finishes only because of one rule: every wait in the body takes the body's token
// (Resolution::value, AsyncStream::next, TaskHandle::wait, sleepFor, withTimeout, and so on),
// so the stop ends whichever wait the body is in with CancellationError and the body unwinds.
// A body that waits on something deaf to its token, or that catches the CancellationError
// and waits again, holds its owner's destructor until that wait ends.
//
// The join runs the event loop of the thread that started the task until the body has
// unwound (the stopped wait resumes there), so other queued work may run inside the
// destructor; user input is held back. Destroy it on the thread that started it, and never
// from within its own body: that join would wait on itself forever. Destroyed on another
// thread, it blocks until the body has ended, but the body's last frame is freed on the
// starting thread a moment later.
//
// Errors are reported as TaskHandle reports them: to a wait() in progress, else to the log.
class OwnedTask {
public:
    using Body = TaskHandle::Body;

    // Holds no task: finished, and cancel() does nothing.
    OwnedTask() = default;
    // Starts `body` as TaskHandle::start does.
    explicit OwnedTask(Body body, std::string name = {});
    static OwnedTask start(Body body, std::string name = {});

    OwnedTask(OwnedTask&& other) noexcept;
    // Joins the task this one held before taking over the other's.
    OwnedTask& operator=(OwnedTask&& other) noexcept;
    OwnedTask(const OwnedTask&) = delete;
    OwnedTask& operator=(const OwnedTask&) = delete;
    ~OwnedTask();

    void cancel() const;
    bool isFinished() const;
    // As TaskHandle::wait; completes at once when there is no task.
    QCoro::Task<void> wait(std::stop_token token = {}) const;
    // The task's handle, for its identity or to wait on it from elsewhere. Throws
    // std::logic_error when there is no task.
    const TaskHandle& handle() const;

private:
    void join() noexcept;

    std::optional<TaskHandle> handle_;
    std::thread::id thread_;
};

} // namespace tolvane
