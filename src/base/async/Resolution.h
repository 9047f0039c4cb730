#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tolvane {

namespace detail {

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

    // From any thread, at most once per arm. The coroutine stays suspended until the posted
    // call runs, so the context object is alive while we post to it.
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

} // namespace detail

// A one-shot outcome: the first resolve or reject wins and later ones are ignored (they
// return false). Any number of coroutines may await value(), before or after the outcome;
// each gets a copy of the value or the rethrown error, on its own thread's event loop.
//
// Copies share one state, so the resolving side and the awaiting side each hold a copy and
// either may be on another thread. Resolution<void> (the default) carries no value:
// resolve() takes no argument and value() is a QCoro::Task<void>.
//
// An awaiter of an outcome that never comes stays suspended; give the resolver a way to
// reject (a cancellation, a time-out) wherever that can happen.
template <class T = void> class Resolution {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Stored, std::exception_ptr>;

    struct State {
        std::mutex mutex;
        std::optional<Outcome> outcome;
        std::vector<const detail::QueuedResumer*> waiters;
    };

public:
    Resolution() : state_(std::make_shared<State>()) {}

    bool resolve(Stored value) requires(!std::is_void_v<T>) {
        return settle(Outcome(std::in_place_index<0>, std::move(value)));
    }

    bool resolve() requires std::is_void_v<T> { return settle(Outcome(std::in_place_index<0>)); }

    bool reject(std::exception_ptr error) const {
        // A null error would make every awaiter's rethrow undefined.
        if (!error)
            error = std::make_exception_ptr(std::invalid_argument("rejected without an error"));
        return settle(Outcome(std::in_place_index<1>, std::move(error)));
    }

    bool isResolved() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

    QCoro::Task<T> value() const { return awaitValue(state_); }

private:
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}

        bool await_ready() const {
            std::lock_guard lock(state_->mutex);
            return state_->outcome.has_value();
        }

        bool await_suspend(std::coroutine_handle<> handle) {
            resumer_.arm(handle);
            std::lock_guard lock(state_->mutex);
            if (state_->outcome)
                return false; // settled since await_ready
            state_->waiters.push_back(&resumer_);
            return true;
        }

        void await_resume() const noexcept {}

    private:
        std::shared_ptr<State> state_;
        detail::QueuedResumer resumer_;
    };

    bool settle(Outcome outcome) const {
        std::vector<const detail::QueuedResumer*> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome)
                return false;
            state_->outcome.emplace(std::move(outcome));
            waiters.swap(state_->waiters);
        }
        for (const auto* waiter : waiters)
            waiter->post();
        return true;
    }

    static Outcome outcomeOf(State& state) {
        std::lock_guard lock(state.mutex);
        return *state.outcome;
    }

    // Static, with the state by value, so the frame owns what it needs whatever happens to
    // the Resolution value() was called on.
    static QCoro::Task<T> awaitValue(std::shared_ptr<State> state) {
        Awaiter waitForOutcome(state);
        co_await detail::AwaitInPlace(waitForOutcome);
        Outcome outcome = outcomeOf(*state);
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return std::get<0>(std::move(outcome));
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace tolvane
