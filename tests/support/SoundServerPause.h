#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace tolvane::testing {

// Stops the private sound server (SIGSTOP), as a Bluetooth headset changing profile does, until
// resume() or, at the latest, `guard` later: a main thread that waits for the server then
// fails the test instead of hanging it.
class SoundServerPause {
public:
    explicit SoundServerPause(pid_t server, std::chrono::seconds guard = std::chrono::seconds(10))
        : server_(server) {
        ::kill(server_, SIGSTOP);
        guard_ = std::thread([this, guard] {
            std::unique_lock lock(mutex_);
            woken_.wait_for(lock, guard, [this] { return resumeAsked_; });
            ::kill(server_, SIGCONT);
            stopped_ = false;
        });
    }
    ~SoundServerPause() { resume(); }
    SoundServerPause(const SoundServerPause&) = delete;
    SoundServerPause& operator=(const SoundServerPause&) = delete;

    bool stopped() const { return stopped_; }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            resumeAsked_ = true;
        }
        woken_.notify_all();
        if (guard_.joinable())
            guard_.join();
    }

private:
    pid_t server_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool resumeAsked_ = false;
    std::atomic<bool> stopped_{true};
    std::thread guard_;
};

} // namespace tolvane::testing
