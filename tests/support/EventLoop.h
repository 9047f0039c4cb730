#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tolvane::testing {

// Runs a coroutine to completion on the current thread's event loop and returns its
// value (or rethrows). The guard timer only stops a hung test; no test waits on it.
template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d,
                      QEventLoop& l) -> QCoro::Task<void> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    };
    auto running = wrapper(std::move(task), value, error, done, loop);
    if (!done) {
        QTimer::singleShot(guard, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0 && !done)
            throw std::runtime_error("runTask: coroutine did not finish in time");
    }
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    runTask<bool>(wrapped(std::move(task)), guard);
}

// Spins the event loop until `condition` holds (or the guard expires); for
// observing effects of detached work without sleeping for a fixed time.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds guard = std::chrono::seconds(10)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(guard, &loop, [&loop] { loop.quit(); });
    if (condition())
        return true;
    poll.start(1);
    loop.exec();
    return condition();
}

} // namespace tolvane::testing
