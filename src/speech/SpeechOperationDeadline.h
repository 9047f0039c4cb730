#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "model/WendralError.h"

namespace tolvane {

// Bounds how long the program waits for a speech operation: the operation races a timer on
// the continuous clock, the first to end decides and the loser is cancelled. The caller's own
// cancellation does not reach the race; it always ends by the timeout.
namespace SpeechOperationDeadline {

template <class T> using Operation = std::function<QCoro::Task<T>(std::stop_token)>;
// Asked each time the timeout has run out: more time to wait, or zero to give up.
using Extension = std::function<std::chrono::nanoseconds()>;

namespace detail {

struct TimedOut {};
struct Canceled {};
template <class T>
using Outcome = std::variant<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::exception_ptr, Canceled,
                             TimedOut>;

template <class T>
QCoro::Task<void> watch(Operation<T> operation, Resolution<Outcome<T>> resolution, std::stop_token token) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(token);
            resolution.resolve(Outcome<T>(std::in_place_index<0>));
        } else {
            resolution.resolve(Outcome<T>(std::in_place_index<0>, co_await operation(token)));
        }
    } catch (const CancellationError&) {
        resolution.resolve(Outcome<T>(Canceled{}));
    } catch (...) {
        resolution.resolve(Outcome<T>(std::current_exception()));
    }
}

template <class T>
QCoro::Task<void> time(std::shared_ptr<SleepSource> sleeper, std::chrono::nanoseconds timeout,
                       Extension extension, Resolution<Outcome<T>> resolution, std::stop_token token) {
    try {
        co_await sleeper->sleepFor(timeout, token);
        while (extension) {
            const std::chrono::nanoseconds more = extension();
            if (more <= std::chrono::nanoseconds::zero())
                break;
            co_await sleeper->sleepFor(more, token);
        }
    } catch (const CancellationError&) {
        co_return;
    }
    resolution.resolve(Outcome<T>(TimedOut{}));
}

// Our own errors already carry the sentence the user should read; anything else becomes
// "… is unavailable." with its description.
[[noreturn]] inline void rethrowFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WendralError&) {
        throw;
    } catch (const std::exception& error) {
        throw WendralError::providerUnavailable(userMessageOf(error));
    } catch (...) {
        throw WendralError::providerUnavailable();
    }
}

} // namespace detail

// Returns the operation's value, or throws: its WendralError unchanged, any other failure as
// providerUnavailable with its description, providerTimeout(label) when the timer ran out
// first (the operation is then cancelled), or CancellationError when it was cancelled. An
// `extension` may grant more time each time the timeout runs out.
template <class T>
QCoro::Task<T> run(Operation<T> operation, std::chrono::nanoseconds timeout, std::string label,
                   std::shared_ptr<SleepSource> sleeper = SleepSource::system(), Extension extension = {}) {
    Resolution<detail::Outcome<T>> resolution;
    auto watcher = TaskHandle::start([operation, resolution](std::stop_token token) {
        return detail::watch<T>(operation, resolution, token);
    });
    auto timer = TaskHandle::start([sleeper, timeout, extension, resolution](std::stop_token token) {
        return detail::time<T>(sleeper, timeout, extension, resolution, token);
    });
    detail::Outcome<T> outcome = co_await resolution.value();
    timer.cancel();
    switch (outcome.index()) {
    case 0:
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return std::get<0>(std::move(outcome));
    case 1:
        detail::rethrowFailure(std::get<1>(outcome));
    case 2:
        throw CancellationError();
    default:
        watcher.cancel();
        throw WendralError::providerTimeout(label);
    }
}

} // namespace SpeechOperationDeadline

// Whether a running task ends within `deadline`, and the more time `extension` grants each
// time it has run out. Never cancels the task and never fails; the caller's own cancellation
// does not cut the wait short.
QCoro::Task<bool> finishesBeforeDeadline(TaskHandle operation, std::chrono::nanoseconds deadline,
                                         std::shared_ptr<SleepSource> sleeper = SleepSource::system(),
                                         SpeechOperationDeadline::Extension extension = {});

} // namespace tolvane
