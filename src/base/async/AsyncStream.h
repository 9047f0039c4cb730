#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Waiter.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include <qcoro/qcorotask.h>

namespace tolvane {

// An unbounded stream of values from producers on any thread to one consumer coroutine.
// The stream ends once, normally (finish) or with an error (finishWithError); values
// yielded after the end are dropped. The consumer reads every buffered value before it
// sees the end: std::nullopt for a normal end, the error rethrown (once, then std::nullopt)
// for an error end. A waiting consumer is woken on its own thread's event loop.
//
// Producers and consumer tell their references apart by type. Every std::shared_ptr to the
// stream (what make() returns) is a producer-side reference: when the last one goes with the
// stream unfinished, the stream ends with BrokenPromiseError, so a consumer never waits on a
// producer that is gone. The consumer reads through a Reader (reader()), which holds only
// the buffered values and does not keep the producing side alive; a next() in progress holds
// no reference either. A consumer that keeps a std::shared_ptr to the stream counts as a
// producer and must rely on its stop token.
template <class T> class AsyncStream {
    struct Private {};

    struct Buffer {
        std::mutex mutex;
        std::deque<T> values;
        bool ended = false;
        std::exception_ptr error;
        const detail::QueuedResumer* waiter = nullptr;

        bool readyLocked() const { return !values.empty() || ended; }
        void enlistLocked(const detail::QueuedResumer* consumer) {
            if (waiter)
                throw std::logic_error("AsyncStream has a single consumer");
            waiter = consumer;
        }
        bool delistLocked(const detail::QueuedResumer* consumer) {
            if (waiter != consumer)
                return false;
            waiter = nullptr;
            return true;
        }
        // Under the mutex: a waiter going away takes it before its resumer dies.
        void wakeLocked() {
            if (const auto* consumer = std::exchange(waiter, nullptr))
                consumer->post();
        }
    };

public:
    // The consumer's side: reads the stream without keeping its producers alive.
    class Reader {
    public:
        // The next value in order, or std::nullopt once the stream has ended and is drained;
        // CancellationError as soon as `token` is stopped (at once when it already is, and
        // then no value is taken). One consumer only: awaiting next() while another next()
        // waits is a logic error.
        QCoro::Task<std::optional<T>> next(std::stop_token token = {}) const {
            return nextOf(buffer_, std::move(token));
        }

    private:
        friend class AsyncStream;
        explicit Reader(std::shared_ptr<Buffer> buffer) : buffer_(std::move(buffer)) {}
        std::shared_ptr<Buffer> buffer_;
    };

    explicit AsyncStream(Private) : buffer_(std::make_shared<Buffer>()) {}
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    // The last producer-side reference went without ending the stream.
    ~AsyncStream() { end(std::make_exception_ptr(BrokenPromiseError())); }

    static std::shared_ptr<AsyncStream> make() { return std::make_shared<AsyncStream>(Private{}); }

    // Appends a value; false, and the value is dropped, once the stream has ended.
    bool yield(T value) {
        std::lock_guard lock(buffer_->mutex);
        if (buffer_->ended)
            return false;
        buffer_->values.push_back(std::move(value));
        buffer_->wakeLocked();
        return true;
    }

    // Appends a value to a stream whose reader may fall behind: once `limit` values are
    // unread, the oldest unread one that `droppable` accepts makes room (none: the buffer
    // grows). False, and the value is dropped, once the stream has ended.
    template <class Droppable> bool yieldBounded(T value, std::size_t limit, Droppable droppable) {
        std::lock_guard lock(buffer_->mutex);
        if (buffer_->ended)
            return false;
        auto& values = buffer_->values;
        if (values.size() >= limit) {
            const auto oldest = std::find_if(values.begin(), values.end(), droppable);
            if (oldest != values.end())
                values.erase(oldest);
        }
        values.push_back(std::move(value));
        buffer_->wakeLocked();
        return true;
    }

    // Ends the stream; only the first end counts.
    void finish() { end(nullptr); }
    void finishWithError(std::exception_ptr error) { end(std::move(error)); }

    // Whether the producing side has ended the stream (buffered values may remain).
    bool isFinished() const {
        std::lock_guard lock(buffer_->mutex);
        return buffer_->ended;
    }

    Reader reader() const { return Reader(buffer_); }

    // As Reader::next.
    QCoro::Task<std::optional<T>> next(std::stop_token token = {}) {
        return nextOf(buffer_, std::move(token));
    }

private:
    void end(std::exception_ptr error) {
        std::lock_guard lock(buffer_->mutex);
        if (buffer_->ended)
            return;
        buffer_->ended = true;
        buffer_->error = std::move(error);
        buffer_->wakeLocked();
    }

    static std::optional<T> take(Buffer& buffer) {
        std::exception_ptr error;
        {
            std::lock_guard lock(buffer.mutex);
            if (!buffer.values.empty()) {
                std::optional<T> value(std::move(buffer.values.front()));
                buffer.values.pop_front();
                return value;
            }
            error = std::exchange(buffer.error, nullptr);
        }
        if (error)
            std::rethrow_exception(error);
        return std::nullopt;
    }

    // The frame owns the buffer while it waits, so a consumer may drop what it read through.
    static QCoro::Task<std::optional<T>> nextOf(std::shared_ptr<Buffer> buffer, std::stop_token token) {
        detail::StoppableWait<Buffer> waitForNews(*buffer, std::move(token));
        co_await detail::AwaitInPlace(waitForNews);
        co_return take(*buffer);
    }

    std::shared_ptr<Buffer> buffer_;
};

} // namespace tolvane
