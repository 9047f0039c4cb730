#pragma once

#include "base/async/Resolution.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

namespace tolvane {

// An unbounded stream of values from producers on any thread to one consumer coroutine.
// The stream ends once, normally (finish) or with an error (finishWithError); values
// yielded after the end are dropped. The consumer reads every buffered value before it
// sees the end: std::nullopt for a normal end, the error rethrown (once, then std::nullopt)
// for an error end. A waiting consumer is woken on its own thread's event loop.
//
// Shared by producers and the consumer through std::shared_ptr; create it with make().
template <class T> class AsyncStream : public std::enable_shared_from_this<AsyncStream<T>> {
    struct Private {};

public:
    explicit AsyncStream(Private) {}
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    static std::shared_ptr<AsyncStream> make() { return std::make_shared<AsyncStream>(Private{}); }

    // Appends a value; false, and the value is dropped, once the stream has ended.
    bool yield(T value) {
        const detail::QueuedResumer* waiter = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return false;
            buffer_.push_back(std::move(value));
            waiter = std::exchange(waiter_, nullptr);
        }
        if (waiter)
            waiter->post();
        return true;
    }

    // Appends a value to a stream whose reader may fall behind: once `limit` values are
    // unread, the oldest unread one that `droppable` accepts makes room (none: the buffer
    // grows). False, and the value is dropped, once the stream has ended.
    template <class Droppable> bool yieldBounded(T value, std::size_t limit, Droppable droppable) {
        const detail::QueuedResumer* waiter = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return false;
            if (buffer_.size() >= limit) {
                for (auto it = buffer_.begin(); it != buffer_.end(); ++it) {
                    if (droppable(*it)) {
                        buffer_.erase(it);
                        break;
                    }
                }
            }
            buffer_.push_back(std::move(value));
            waiter = std::exchange(waiter_, nullptr);
        }
        if (waiter)
            waiter->post();
        return true;
    }

    // Ends the stream; only the first end counts.
    void finish() { end(nullptr); }
    void finishWithError(std::exception_ptr error) { end(std::move(error)); }

    // Whether the producing side has ended the stream (buffered values may remain).
    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // The next value in order, or std::nullopt once the stream has ended and is drained.
    // One consumer only: awaiting next() while another next() waits is a logic error.
    QCoro::Task<std::optional<T>> next() { return nextOf(this->shared_from_this()); }

private:
    class Awaiter {
    public:
        explicit Awaiter(AsyncStream& stream) : stream_(stream) {}

        bool await_ready() const {
            std::lock_guard lock(stream_.mutex_);
            return stream_.hasNewsLocked();
        }

        bool await_suspend(std::coroutine_handle<> handle) {
            resumer_.arm(handle);
            std::lock_guard lock(stream_.mutex_);
            if (stream_.hasNewsLocked())
                return false; // a producer got in since await_ready
            if (stream_.waiter_)
                throw std::logic_error("AsyncStream has a single consumer");
            stream_.waiter_ = &resumer_;
            return true;
        }

        void await_resume() const noexcept {}

    private:
        AsyncStream& stream_;
        detail::QueuedResumer resumer_;
    };

    bool hasNewsLocked() const { return !buffer_.empty() || ended_; }

    void end(std::exception_ptr error) {
        const detail::QueuedResumer* waiter = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            error_ = std::move(error);
            waiter = std::exchange(waiter_, nullptr);
        }
        if (waiter)
            waiter->post();
    }

    std::optional<T> take() {
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex_);
            if (!buffer_.empty()) {
                std::optional<T> value(std::move(buffer_.front()));
                buffer_.pop_front();
                return value;
            }
            error = std::exchange(error_, nullptr);
        }
        if (error)
            std::rethrow_exception(error);
        return std::nullopt;
    }

    // The frame owns the stream while it waits, so a consumer may drop its pointer.
    static QCoro::Task<std::optional<T>> nextOf(std::shared_ptr<AsyncStream> self) {
        Awaiter waitForNews(*self);
        co_await detail::AwaitInPlace(waitForNews);
        co_return self->take();
    }

    mutable std::mutex mutex_;
    std::deque<T> buffer_;
    bool ended_ = false;
    std::exception_ptr error_;
    const detail::QueuedResumer* waiter_ = nullptr;
};

} // namespace tolvane
