#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace tolvane {

// Tells a busy event loop from a stuck one once a quit was asked for and not taken up at once.
// It posts a small call to the loop and waits for it to run, over and over: while the loop
// runs them, however late, it is moving (a long task, the quit's own work) and is left to
// finish; when one goes unanswered for `stuckLimit`, the loop waits on something that does not
// answer, and `onStuck` runs on the watch's thread.
class LoopWatch {
public:
    // On the loop's thread.
    LoopWatch(std::chrono::milliseconds stuckLimit, std::function<void()> onStuck);
    ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    // Starts watching, unless it watches already. Any thread.
    void start();
    // Stops watching: once the loop has ended it answers nothing more. Any thread but the
    // watch's own.
    void stop();

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::uint64_t answered = 0;
        bool stopped = false;
    };

    void watch();

    const std::chrono::milliseconds stuckLimit_;
    const std::function<void()> onStuck_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    QObject* context_; // lives on the loop's thread
    std::mutex startLock_;
    std::thread watcher_; // under startLock_
};

} // namespace tolvane
