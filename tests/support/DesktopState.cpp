#include "support/DesktopState.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane::testing {

namespace {

// XTestUser's master devices are named after it; a test that crashed never removed its own.
constexpr const char* leftoverPointer = "tolvane-driver pointer";

struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
};

bool grabbedOn(Display* display) {
    const Window root = DefaultRootWindow(display);
    const int keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (keyboard == GrabSuccess)
        XUngrabKeyboard(display, CurrentTime);
    const int pointer =
        XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return keyboard != GrabSuccess || pointer != GrabSuccess;
}

void removeLeftoverDevices(Display* display) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    std::vector<int> leftovers;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XIMasterPointer && std::strcmp(devices[i].name, leftoverPointer) == 0)
            leftovers.push_back(devices[i].deviceid);
    XIFreeDeviceInfo(devices);
    for (const int device : leftovers) {
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = device;
        remove.return_mode = XIFloating;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XSync(display, False);
}

void releaseCoreKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
    XSync(display, False);
}

void tap(Display* display, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

} // namespace

bool DesktopState::grabbed() {
    Connection x;
    return x.display && grabbedOn(x.display);
}

bool DesktopState::endGrabs(std::chrono::milliseconds limit) {
    Connection x;
    if (!x.display)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The window manager ends its switcher on the release it may still be handling; Escape is
    // pressed only when the grab outlives a moment's patience, and again while it lasts.
    auto nextEscape = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (grabbedOn(x.display)) {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline)
            return false;
        if (now > nextEscape) {
            tap(x.display, XK_Escape);
            nextEscape = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool DesktopState::restore(std::chrono::milliseconds limit) {
    {
        Connection x;
        if (!x.display)
            return false;
        removeLeftoverDevices(x.display);
        releaseCoreKeys(x.display);
    }
    return endGrabs(limit);
}

} // namespace tolvane::testing
