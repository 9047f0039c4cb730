#include "platform/linux/X11Display.h"

#include <X11/Xlib.h>

#include <atomic>

namespace tolvane {

namespace {

std::atomic<int> errorCount{0};

int countError(Display*, XErrorEvent*) {
    ++errorCount;
    return 0;
}

} // namespace

std::shared_ptr<X11Display> X11Display::open() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(countError);
    });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::shared_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() { XCloseDisplay(display_); }

bool X11Display::takeError() {
    XSync(display_, False);
    return errorCount.exchange(0) != 0;
}

} // namespace tolvane
