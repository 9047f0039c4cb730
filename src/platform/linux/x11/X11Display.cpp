#include "platform/linux/x11/X11Display.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <utility>

namespace tolvane {

namespace {

// Errors are counted per connection: an error on another connection of ours (the clipboard's
// thread writing to a window that just closed) says nothing about this one's requests.
std::mutex errorsLock;
std::map<Display*, int>& errorCounts() {
    static std::map<Display*, int> counts;
    return counts;
}

int countError(Display* display, XErrorEvent*) {
    std::lock_guard guard(errorsLock);
    auto& counts = errorCounts();
    if (const auto found = counts.find(display); found != counts.end())
        ++found->second;
    return 0;
}

// Xlib's own handler for a lost server ends the process itself. Returning instead leaves the
// decision to the connection's exit handler: Xlib's default still exits, and a connection that
// can do without the server (the clipboard's thread) sets one of its own.
int leaveLostServerToTheConnection(Display* display) {
    std::fprintf(stderr, "The X server of display %s went away.\n", DisplayString(display));
    return 0;
}

} // namespace

void X11Display::installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(countError);
        XSetIOErrorHandler(leaveLostServerToTheConnection);
    });
}

std::shared_ptr<X11Display> X11Display::open() {
    installErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    {
        std::lock_guard guard(errorsLock);
        errorCounts()[display] = 0;
    }
    return std::shared_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
    {
        std::lock_guard guard(errorsLock);
        errorCounts().erase(display_);
    }
    XCloseDisplay(display_);
}

bool X11Display::takeError() {
    XSync(display_, False);
    std::lock_guard guard(errorsLock);
    return std::exchange(errorCounts()[display_], 0) != 0;
}

} // namespace tolvane
