#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_resource;

namespace tolvane::testing {

// A Wayland compositor of our own on its own thread, offering a seat and whichever of the key
// facilities a test names; it writes down what its clients send ("key 29 down", "mods 4") so a
// test sees what a real compositor would have been told. With `windows` it also keeps a list of
// windows that a test opens, activates and closes, told to clients as wlroots tells them.
class FakeKeyCompositor {
public:
    struct Offer {
        bool virtualKeyboard = false;
        bool fakeInput = false;
        bool windows = false;
    };
    // The user's layout, which the seat's keyboard tells its clients.
    struct Layout {
        std::string layout;
        std::string variant;
    };
    explicit FakeKeyCompositor(Offer offer, Layout layout = {"us", ""});
    ~FakeKeyCompositor();
    FakeKeyCompositor(const FakeKeyCompositor&) = delete;
    FakeKeyCompositor& operator=(const FakeKeyCompositor&) = delete;

    // The socket's name under $XDG_RUNTIME_DIR.
    const std::string& socket() const { return socket_; }
    // What clients sent since the last call, in order.
    std::vector<std::string> take();
    void record(std::string line);
    const Layout& layout() const { return layout_; }

    // The list of windows, changed on the compositor's thread; each returns once its events are
    // on their way to every client that listens.
    int openWindow(const std::string& appId, const std::string& title);
    void activate(int window); // and no other
    void closeWindow(int window);

    // Compositor-thread side of the list, for its protocol handlers.
    struct Window {
        std::string appId;
        std::string title;
        bool active = false;
        std::vector<wl_resource*> handles;
    };
    std::map<int, Window>& windows() { return windows_; }
    std::vector<wl_resource*>& windowLists() { return windowLists_; }
    // Hands `window` to a client's list as a new handle, with all it knows of it.
    void announce(wl_resource* list, Window& window);
    void tell(wl_resource* handle, const Window& window);

private:
    // Runs `change` on the compositor's thread and waits for it.
    void onCompositor(std::function<void()> change);

    Layout layout_;
    wl_display* display_ = nullptr;
    std::string socket_;
    std::mutex lock_;
    std::vector<std::string> log_;
    std::vector<std::function<void()>> changes_;
    std::map<int, Window> windows_;
    std::vector<wl_resource*> windowLists_;
    int nextWindow_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tolvane::testing
