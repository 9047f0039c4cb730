/*
 * A thread of its own posts numbered calls to the loop that owns context_ and waits for each
 * number to come back through Shared. The posted call holds its own reference to that state, and
 * both sides touch it only under its lock. A stop is final: a later start() finds the flag set and
 * makes no thread.
 */
#include "main/LoopWatch.h"

#include <algorithm>

#include <QMetaObject>
#include <QObject>

namespace tolvane {

namespace {
// How often a moving loop is asked again; small against any limit worth setting.
constexpr std::chrono::milliseconds askAgainAfter{200};
} // namespace

LoopWatch::LoopWatch(std::chrono::milliseconds stuckLimit, std::function<void()> onStuck)
    : stuckLimit_(stuckLimit), onStuck_(std::move(onStuck)), context_(new QObject) {}

LoopWatch::~LoopWatch() {
    // The thread posts to context_, so it has to be joined before that object goes.
    stop();
    delete context_;
}

void LoopWatch::start() {
    std::lock_guard guard(startLock_);
    if (watcher_.joinable())
        return;
    {
        std::lock_guard state(shared_->lock);
        if (shared_->stopped)
            return;
    }
    watcher_ = std::thread([this] { watch(); });
}

void LoopWatch::stop() {
    {
        // Set before startLock_ is taken: a start() already past its check makes a thread that
        // sees the flag and is joined below.
        std::lock_guard state(shared_->lock);
        shared_->stopped = true;
    }
    shared_->changed.notify_all();
    std::lock_guard guard(startLock_);
    if (watcher_.joinable())
        watcher_.join();
}

void LoopWatch::watch() {
    std::uint64_t asked = 0;
    for (;;) {
        ++asked;
        QMetaObject::invokeMethod(context_, [shared = shared_, asked] {
            {
                std::lock_guard state(shared->lock);
                shared->answered = std::max(shared->answered, asked);
            }
            shared->changed.notify_all();
        });
        std::unique_lock state(shared_->lock);
        if (!shared_->changed.wait_for(state, stuckLimit_,
                                       [&] { return shared_->stopped || shared_->answered >= asked; })) {
            // Released first, so a stop() on another thread can set its flag while the callback
            // runs.
            state.unlock();
            if (onStuck_)
                onStuck_();
            return;
        }
        if (shared_->changed.wait_for(state, askAgainAfter, [&] { return shared_->stopped; }))
            return;
    }
}

} // namespace tolvane
