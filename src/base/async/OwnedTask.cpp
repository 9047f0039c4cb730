#include "base/async/OwnedTask.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <stdexcept>
#include <utility>

namespace tolvane {

OwnedTask::OwnedTask(Body body, std::string name)
    : handle_(TaskHandle::start(std::move(body), std::move(name))), thread_(std::this_thread::get_id()) {}

OwnedTask OwnedTask::start(Body body, std::string name) {
    return OwnedTask(std::move(body), std::move(name));
}

// std::optional's own move would leave `other` holding an empty handle it would then join.
OwnedTask::OwnedTask(OwnedTask&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)), thread_(other.thread_) {}

OwnedTask& OwnedTask::operator=(OwnedTask&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::exchange(other.handle_, std::nullopt);
        thread_ = other.thread_;
    }
    return *this;
}

OwnedTask::~OwnedTask() {
    join();
}

void OwnedTask::join() noexcept {
    if (!handle_)
        return;
    handle_->cancel();
    if (thread_ == std::this_thread::get_id()) {
        // The stopped wait posts its resume to this thread, and the body ends inside that
        // posted call, frames and all, before processEvents returns to us.
        while (!handle_->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                            QEventLoop::ExcludeUserInputEvents);
    } else {
        handle_->blockUntilFinished();
    }
    handle_.reset();
}

void OwnedTask::cancel() const {
    if (handle_)
        handle_->cancel();
}

bool OwnedTask::isFinished() const {
    return !handle_ || handle_->isFinished();
}

QCoro::Task<void> OwnedTask::wait(std::stop_token token) const {
    if (!handle_)
        return []() -> QCoro::Task<void> { co_return; }();
    return handle_->wait(std::move(token));
}

const TaskHandle& OwnedTask::handle() const {
    if (!handle_)
        throw std::logic_error("OwnedTask holds no task");
    return *handle_;
}

} // namespace tolvane
