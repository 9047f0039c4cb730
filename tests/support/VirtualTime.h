#pragma once

#include <QCoreApplication>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/async/Sleep.h"

namespace tolvane::testing {

// One virtual clock for sleeps and for reading the time, moved only by the test.
class VirtualTime final : public ContinuousClockSource {
public:
    std::shared_ptr<ManualSleepSource> sleeps = std::make_shared<ManualSleepSource>();
    ContinuousInstant now() const override { return sleeps->now(); }

    // Lets queued work run, then moves time in `step`s while anything sleeps, for `total`.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
        settle();
        for (auto done = std::chrono::milliseconds(0); done < total; done += step) {
            sleeps->advance(step);
            settle();
        }
    }
    static void settle() {
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents();
    }

    // Lets queued work run, then moves time straight to the earliest pending deadline (a
    // speech deadline, a display's hold, a timer) and lets what it woke run. False, moving
    // nothing, while nothing sleeps.
    bool advanceToNextDeadline() {
        settle();
        const auto deadline = sleeps->nextDeadline();
        if (!deadline)
            return false;
        sleeps->advance(*deadline - sleeps->now());
        settle();
        return true;
    }

    // Moves time deadline by deadline until `done()` holds. Work on other threads (a store read
    // in the thread pool, a loopback server's answer) is given real time to land while nothing
    // sleeps. False when `done()` still fails after `limit` of virtual time, or after a real
    // minute without a sleep: on a loaded two-core machine a sign-in's work alone took over five
    // seconds.
    template <class Done>
    bool runUntil(Done done, std::chrono::milliseconds limit = std::chrono::minutes(30)) {
        const auto start = sleeps->now();
        auto idleSince = std::chrono::steady_clock::now();
        settle();
        while (!done()) {
            if (sleeps->now() - start > limit)
                return false;
            if (advanceToNextDeadline()) {
                idleSince = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - idleSince > std::chrono::minutes(1))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            settle();
        }
        return true;
    }

    // Runs a coroutine to its end, moving virtual time only while it waits on a sleep.
    template <class T> T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        auto wrapper = [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<void> {
            try {
                v.emplace(co_await std::move(t));
            } catch (...) {
                e = std::current_exception();
            }
            d = true;
        };
        auto running = wrapper(std::move(task), value, error, done);
        auto spent = std::chrono::milliseconds(0);
        while (!done) {
            settle();
            if (done)
                break;
            if (spent > limit)
                throw std::runtime_error("VirtualTime::run: the coroutine did not finish");
            sleeps->advance(std::chrono::milliseconds(1));
            spent += std::chrono::milliseconds(1);
        }
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
    void run(QCoro::Task<void> task) {
        auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        run<bool>(wrapped(std::move(task)));
    }
};

} // namespace tolvane::testing
