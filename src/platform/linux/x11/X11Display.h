#pragma once

#include <memory>
#include <mutex>
#include <string>

// Xlib's own struct tag, declared as Xlib declares it, which keeps Xlib's macros out of includers.
typedef struct _XDisplay Display; // NOLINT(bugprone-reserved-identifier)

namespace tolvane {

// One private Xlib connection. X errors raised by another client's windows vanishing
// under us are caught and counted instead of ending the process.
class X11Display {
public:
    // Absent when no X server answers on $DISPLAY.
    static std::shared_ptr<X11Display> open();
    // Makes X errors on any connection of the process counted rather than fatal, and a lost
    // server fatal only to a connection with no exit handler of its own; the connections we
    // open ourselves without this class need it too.
    static void installErrorHandler();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    Display* get() const { return display_; }
    // Serialises use of the connection between threads.
    std::mutex& lock() { return lock_; }

    // Syncs, and answers whether an X error arrived on this connection since the last call.
    bool takeError();

private:
    explicit X11Display(Display* display) : display_(display) {}
    Display* display_;
    std::mutex lock_;
};

} // namespace tolvane
