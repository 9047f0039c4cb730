#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace tolvane::testing {

// A Wayland compositor of our own on its own thread, offering a seat and whichever of the key
// facilities a test names; it writes down what its clients send ("key 29 down", "mods 4") so a
// test sees what a real compositor would have been told.
class FakeKeyCompositor {
public:
    struct Offer {
        bool virtualKeyboard = false;
        bool fakeInput = false;
    };
    explicit FakeKeyCompositor(Offer offer);
    ~FakeKeyCompositor();
    FakeKeyCompositor(const FakeKeyCompositor&) = delete;
    FakeKeyCompositor& operator=(const FakeKeyCompositor&) = delete;

    // The socket's name under $XDG_RUNTIME_DIR.
    const std::string& socket() const { return socket_; }
    // What clients sent since the last call, in order.
    std::vector<std::string> take();
    void record(std::string line);

private:
    wl_display* display_ = nullptr;
    std::string socket_;
    std::mutex lock_;
    std::vector<std::string> log_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tolvane::testing
