#pragma once

#include "base/async/Cancellation.h"

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tolvane::detail {

// Wakes a coroutine suspended on one thread from any thread. The wake is posted to the
// suspending thread's event loop, so the coroutine always continues where it started and
// never on the waker's stack (a resolver holding its own locks must not run our code).
class QueuedResumer {
public:
    // On the suspending thread, inside await_suspend, before the resumer is published.
    void arm(std::coroutine_handle<> handle) {
        handle_ = handle;
        context_ = std::make_unique<QObject>();
    }

    // From any thread, at most once per arm. Deleting the context (the waiter going away)
    // discards a call posted to it, so a destroyed waiter is never resumed; whoever posts
    // must therefore be ordered before that deletion (StoppableWait posts under its source's
    // mutex, which the waiter takes before it goes).
    void post() const {
        QMetaObject::invokeMethod(
            context_.get(), [handle = handle_] { handle.resume(); }, Qt::QueuedConnection);
    }

private:
    std::coroutine_handle<> handle_;
    std::unique_ptr<QObject> context_;
};

// GCC 12 copies whatever a QCoro coroutine co_awaits into the frame, even a named awaiter.
// Awaiters that must stay where they were built (they publish their own address) are kept
// as a local and awaited through this copyable reference.
template <class Awaiter> class AwaitInPlace {
public:
    explicit AwaitInPlace(Awaiter& awaiter) : awaiter_(&awaiter) {}
    bool await_ready() { return awaiter_->await_ready(); }
    auto await_suspend(std::coroutine_handle<> handle) { return awaiter_->await_suspend(handle); }
    decltype(auto) await_resume() { return awaiter_->await_resume(); }

private:
    Awaiter* awaiter_;
};

// One wait on a primitive's shared state that a stop token can end. The state (`Source`)
// keeps its own list of waiting resumers under its own `mutex`:
//
//   bool readyLocked() const;                  whether the awaited news is already there
//   void enlistLocked(const QueuedResumer*);   starts waking this waiter on news
//   bool delistLocked(const QueuedResumer*);   stops it; false when it was not listed
//
// and wakes a waiter by taking it out of the list and posting it, both under that mutex.
// Whoever takes the waiter out, the news or the stop, is the one who wakes it, so a wake and
// a stop that race resume the coroutine exactly once. A stop that wins makes the wait end with
// CancellationError; a token stopped before the wait ends it at once, even if news is there,
// so a cancelled consumer never takes a value it will not use.
//
// Keep it as a local awaited through AwaitInPlace: the stop callback holds its address.
template <class Source> class StoppableWait {
public:
    StoppableWait(Source& source, std::stop_token token) : source_(source), token_(std::move(token)) {}
    StoppableWait(const StoppableWait&) = delete;
    StoppableWait& operator=(const StoppableWait&) = delete;

    // Also runs when the waiting frame is destroyed while suspended: it must leave nothing
    // behind that could be woken. The stop callback goes first, unlocked: its destructor waits
    // for a callback running on another thread, which needs the source's mutex.
    ~StoppableWait() {
        onStop_.reset();
        std::lock_guard lock(source_.mutex);
        source_.delistLocked(&resumer_);
    }

    bool await_ready() {
        if (token_.stop_requested()) {
            cancelled_ = true;
            return true;
        }
        std::lock_guard lock(source_.mutex);
        return source_.readyLocked();
    }

    bool await_suspend(std::coroutine_handle<> handle) {
        resumer_.arm(handle);
        {
            std::lock_guard lock(source_.mutex);
            if (source_.readyLocked())
                return false; // the news came since await_ready
            source_.enlistLocked(&resumer_);
        }
        // Runs at once when the token was stopped meanwhile, or later on any thread. Either
        // way the resume is posted, so it cannot run before we have returned.
        onStop_.emplace(token_, OnStop{this});
        return true;
    }

    void await_resume() const {
        if (cancelled_)
            throw CancellationError();
    }

private:
    struct OnStop {
        StoppableWait* wait;
        void operator()() const {
            std::lock_guard lock(wait->source_.mutex);
            if (!wait->source_.delistLocked(&wait->resumer_))
                return; // the news woke it first
            wait->cancelled_ = true;
            wait->resumer_.post();
        }
    };

    Source& source_;
    std::stop_token token_;
    QueuedResumer resumer_;
    // Written before the resume is posted and read after it runs; the event queue orders them.
    bool cancelled_ = false;
    std::optional<std::stop_callback<OnStop>> onStop_;
};

} // namespace tolvane::detail
