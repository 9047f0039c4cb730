#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace tolvane::testing {

// Runs a coroutine to completion on the current thread's event loop and returns its
// value (or rethrows). The guard timer only stops a hung test; no test waits on it.
//
// When the guard gives up, the task is abandoned, not destroyed: it may still end later,
// inside another test's loop. Its wrapper therefore owns everything it writes to, and
// reaches this call's loop only through a QPointer that is null once we have returned.
template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        QPointer<QEventLoop> loop;
    };
    auto outcome = std::make_shared<Outcome>();
    auto wrapper = [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            o->value.emplace(co_await std::move(t));
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
        if (o->loop)
            o->loop->quit();
    };
    auto running = wrapper(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(guard, &loop, [&loop] { loop.exit(1); });
        loop.exec();
        if (!outcome->done)
            throw std::runtime_error("runTask: coroutine did not finish in time");
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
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
