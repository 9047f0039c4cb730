#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Waiter.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tolvane {

class TaskHandle;

// A one-shot outcome: the first resolve or reject wins and later ones are ignored (they
// return false). Any number of coroutines may await value(), before or after the outcome;
// each gets a copy of the value or the rethrown error, on its own thread's event loop.
//
// Copies share one state, so the resolving side and the awaiting side each hold a copy and
// either may be on another thread. Resolution<void> (the default) carries no value:
// resolve() takes no argument and value() is a QCoro::Task<void>.
//
// Every copy counts as a holder that could still settle the outcome; a coroutine waiting in
// value() does not. When the last copy goes with the outcome unsettled, nobody can settle it
// any more, so the waiters end with BrokenPromiseError instead of hanging. A consumer that
// keeps a copy of its own therefore keeps its wait alive: it should hold only the value()
// task, or pass a stop token.
template <class T = void> class Resolution {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Stored, std::exception_ptr>;

    struct State {
        std::mutex mutex;
        std::optional<Outcome> outcome;
        std::vector<const detail::QueuedResumer*> waiters;

        bool readyLocked() const { return outcome.has_value(); }
        void enlistLocked(const detail::QueuedResumer* waiter) { waiters.push_back(waiter); }
        bool delistLocked(const detail::QueuedResumer* waiter) { return std::erase(waiters, waiter) > 0; }

        // The number of waiters it woke; std::nullopt when an earlier outcome won.
        std::optional<std::size_t> settle(Outcome settled) {
            std::lock_guard lock(mutex);
            if (outcome)
                return std::nullopt;
            outcome.emplace(std::move(settled));
            // Posted under the mutex: a waiter going away takes it before its resumer dies.
            for (const auto* waiter : waiters)
                waiter->post();
            return std::exchange(waiters, {}).size();
        }
    };

    // Shared by every copy; waiting frames hold the State alone.
    struct Holder {
        std::shared_ptr<State> state = std::make_shared<State>();
        Holder() = default;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() {
            state->settle(Outcome(std::in_place_index<1>, std::make_exception_ptr(BrokenPromiseError())));
        }
    };

public:
    Resolution() : holder_(std::make_shared<Holder>()) {}

    bool resolve(Stored value) requires(!std::is_void_v<T>) {
        return settle(Outcome(std::in_place_index<0>, std::move(value))).has_value();
    }

    bool resolve() requires std::is_void_v<T> { return settle(Outcome(std::in_place_index<0>)).has_value(); }

    bool reject(std::exception_ptr error) const { return rejectCounting(std::move(error)).has_value(); }

    bool isResolved() const {
        std::lock_guard lock(holder_->state->mutex);
        return holder_->state->outcome.has_value();
    }

    // The outcome, or CancellationError as soon as `token` is stopped (at once when it
    // already is, even if the outcome is there).
    QCoro::Task<T> value(std::stop_token token = {}) const {
        return awaitValue(holder_->state, std::move(token));
    }

private:
    // TaskHandle logs an error only when no waiter received it.
    friend class TaskHandle;

    std::optional<std::size_t> rejectCounting(std::exception_ptr error) const {
        // A null error would make every awaiter's rethrow undefined.
        if (!error)
            error = std::make_exception_ptr(std::invalid_argument("rejected without an error"));
        return settle(Outcome(std::in_place_index<1>, std::move(error)));
    }

    std::optional<std::size_t> settle(Outcome outcome) const {
        return holder_->state->settle(std::move(outcome));
    }

    static Outcome outcomeOf(State& state) {
        std::lock_guard lock(state.mutex);
        return *state.outcome;
    }

    // Static, with the state by value, so the frame owns what it needs whatever happens to
    // the Resolution value() was called on, without counting as a holder.
    static QCoro::Task<T> awaitValue(std::shared_ptr<State> state, std::stop_token token) {
        detail::StoppableWait<State> waitForOutcome(*state, std::move(token));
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

    std::shared_ptr<Holder> holder_;
};

} // namespace tolvane
