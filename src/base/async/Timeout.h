#pragma once

#include "base/Error.h"
#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace tolvane {

// Raised by withTimeout when its limit passed before the operation ended.
class TimeoutError : public Error {
public:
    TimeoutError();
};

namespace detail {

struct TimeoutRace {
    std::stop_source bodyStop;
    std::stop_source timerStop;
    std::atomic<bool> timedOut = false;
    std::exception_ptr timerError;
};

// Sleeps out the limit unless stopped; at the limit (or when no timer could be had) it stops
// the body. Never throws.
QCoro::Task<void> runTimeoutTimer(SleepSource& sleeps, std::chrono::nanoseconds limit,
                                  std::shared_ptr<TimeoutRace> race);

} // namespace detail

// Runs `body` with a time limit measured by `sleeps`. When the limit passes first, the body
// is stopped through its token and, once it has unwound, TimeoutError is thrown; a body that
// ends first (with a value or its own error) stops the timer. Stopping `token` stops both
// and throws CancellationError. Either way nothing of it runs after it returns: it waits for
// the body and the timer to end, so `sleeps` need only outlive the call.
//
// `body` stays alive in this coroutine until its own coroutine ends, so a lambda body may
// capture values (never references or `this`).
template <class T>
QCoro::Task<T> withTimeout(SleepSource& sleeps, std::chrono::nanoseconds limit,
                           std::function<QCoro::Task<T>(std::stop_token)> body, std::stop_token token = {}) {
    throwIfCancelled(token);
    auto race = std::make_shared<detail::TimeoutRace>();
    // The stop sources are shared handles, so the copies the callback holds stop the same tokens.
    std::stop_callback forwardStop(token, [bodyStop = race->bodyStop, timerStop = race->timerStop]() mutable {
        bodyStop.request_stop();
        timerStop.request_stop();
    });
    auto timer = detail::runTimeoutTimer(sleeps, limit, race);

    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    try {
        if (!body)
            throw std::bad_function_call();
        if constexpr (std::is_void_v<T>) {
            co_await body(race->bodyStop.get_token());
            value.emplace(true);
        } else {
            value.emplace(co_await body(race->bodyStop.get_token()));
        }
    } catch (...) {
        error = std::current_exception();
    }
    race->timerStop.request_stop();
    co_await std::move(timer);

    if (error) {
        // A body that ended with the stop we gave it reports why we stopped it.
        if (isCancellation(error) && !token.stop_requested()) {
            if (race->timerError)
                std::rethrow_exception(race->timerError);
            if (race->timedOut)
                throw TimeoutError();
        }
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

// The same for any callable taking a stop token and returning a QCoro::Task, so callers need
// not name the result type.
template <class Body>
requires std::invocable<Body&, std::stop_token>
auto withTimeout(SleepSource& sleeps, std::chrono::nanoseconds limit, Body body, std::stop_token token = {}) {
    using Result = typename std::invoke_result_t<Body&, std::stop_token>::value_type;
    return withTimeout<Result>(sleeps, limit,
                               std::function<QCoro::Task<Result>(std::stop_token)>(std::move(body)),
                               std::move(token));
}

} // namespace tolvane
