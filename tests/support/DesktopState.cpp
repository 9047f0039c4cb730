/*
 * Each DesktopState call opens its own connection to the X server, learns whether another client
 * holds the input by trying to grab it, and ends such a grab by faking Escape. restore() goes
 * through devices, then keys, then grabs, and collects what it undid in a DesktopUndone, which
 * describe() turns into a sentence for the log. No state is kept between calls.
 */
#include "support/DesktopState.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane::testing {

namespace {

// XTestUser's master devices are named after it; a test that crashed never removed its own.
constexpr const char* leftoverPointer = "tolvane-driver pointer";

// Opens the display on construction and closes it on every way out. The display is null when no
// server answers, so callers test it before use.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
};

// The server refuses a grab while another client has one, so trying is the test. A grab that
// succeeds is released at once, or this probe would itself block the desktop.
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

int removeLeftoverDevices(Display* display) {
    int count = 0;
    // The ids are gathered before anything is removed, because the list must be freed and is only
    // a snapshot.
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
        // Slave devices still attached to the removed master are left floating, not attached to
        // another master.
        remove.return_mode = XIFloating;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XSync(display, False);
    return static_cast<int>(leftovers.size());
}

std::vector<std::string> releaseCoreKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<std::string> released;
    // The keymap holds one bit for each of 256 key codes: code 37 is byte 4, bit 5.
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) {
            const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
            const char* name = symbol != NoSymbol ? XKeysymToString(symbol) : nullptr;
            // A key without a symbol or name is reported by number, such as "keycode 37".
            released.push_back(name ? name : "keycode " + std::to_string(code));
            XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
        }
    XSync(display, False);
    return released;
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

namespace {
// Whether the grab ended within `limit`; `escaped` tells whether Escape had to be pressed.
bool endGrabsOn(Display* display, std::chrono::milliseconds limit, bool& escaped) {
    // Reset first, since it reports only an Escape pressed during this call.
    escaped = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The window manager ends its switcher on the release it may still be handling; Escape is
    // pressed only when the grab outlives a moment's patience, and again while it lasts.
    auto nextEscape = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (grabbedOn(display)) {
        const auto now = std::chrono::steady_clock::now();
        // Checked before Escape is considered, so a limit of 500 ms or less never presses it. A
        // free desktop returns true whatever the limit.
        if (now > deadline)
            return false;
        if (now > nextEscape) {
            tap(display, XK_Escape);
            escaped = true;
            nextEscape = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
} // namespace

bool DesktopState::endGrabs(std::chrono::milliseconds limit) {
    Connection x;
    bool escaped = false;
    return x.display && endGrabsOn(x.display, limit, escaped);
}

DesktopUndone DesktopState::restore(std::chrono::milliseconds limit) {
    DesktopUndone undone;
    Connection x;
    if (!x.display) {
        undone.stillGrabbed = true;
        return undone;
    }
    undone.devicesRemoved = removeLeftoverDevices(x.display);
    // Keys go up before the grabs are waited for, because a switcher may end by itself once its
    // modifier is released.
    undone.keysReleased = releaseCoreKeys(x.display);
    undone.stillGrabbed = !endGrabsOn(x.display, limit, undone.grabEnded);
    return undone;
}

// Each part ends in "; ", so several parts join without further punctuation.
std::string DesktopUndone::describe() const {
    std::string text;
    for (const std::string& key : keysReleased)
        text += "key " + key + " was still down; ";
    if (devicesRemoved > 0)
        text += std::to_string(devicesRemoved) + " input device(s) of an earlier test removed; ";
    if (grabEnded)
        text += "a grab of the keyboard or pointer was closed with Escape; ";
    if (stillGrabbed)
        text += "something still holds the keyboard or the pointer; ";
    return text.empty() ? "nothing left behind" : text;
}

} // namespace tolvane::testing
