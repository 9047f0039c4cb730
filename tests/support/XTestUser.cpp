/*
 * Drives a second pointer and keyboard on the X server: the constructor creates a master device
 * pair, and presses and clicks are then faked through it with XTest. Text goes from UTF-8 to code
 * points, to keysyms, to keycodes; a symbol the keymap lacks is bound to an empty keycode until
 * destruction. Two connections share the work: `display` sends the input, `core` reads the core
 * keyboard's map, and a binding is made through both. Check ready() first, because the input
 * methods use the connections without testing them.
 */
#include "support/XTestUser.h"

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane::testing {

struct XTestUser::State {
    Display* display = nullptr;
    // A client of the core keyboard, which the application's toolkit reads its keymap from.
    Display* core = nullptr;
    int master = 0;
    Window window = 0;
    // Symbols this user has bound to formerly empty keycodes; the destructor sets each of them
    // back to NoSymbol.
    std::map<KeySym, KeyCode> borrowed;
    std::vector<KeyCode> spare;
    std::set<KeyCode> held;

    // Binds `symbol` to both levels of `code` for the core keyboard and for our own master.
    void bind(KeyCode code, KeySym symbol) {
        // With the same symbol on both levels, Shift makes no difference to the key, so type()
        // presses it plain.
        KeySym both[2] = {symbol, symbol};
        for (Display* client : {core, display}) {
            XChangeKeyboardMapping(client, code, 2, both, 1);
            XSync(client, False);
        }
    }

    // Returns the keycode already bound to `symbol`, or takes a spare one and binds it. The keymap
    // is scanned only while `spare` is empty; codes bound earlier are no longer empty there, so a
    // rescan does not hand them out twice. Returns 0 when no keycode is free.
    KeyCode borrow(KeySym symbol) {
        if (const auto found = borrowed.find(symbol); found != borrowed.end())
            return found->second;
        if (spare.empty()) {
            int low = 0;
            int high = 0;
            XDisplayKeycodes(core, &low, &high);
            int perCode = 0;
            KeySym* map = XGetKeyboardMapping(core, static_cast<KeyCode>(low), high - low + 1, &perCode);
            // The map holds `perCode` symbols for each keycode: with low 8 and perCode 7, code 10
            // starts at index 14. Walking downwards leaves the lowest empty code at the back,
            // where it is taken first.
            for (int code = high; code >= low && map; --code) {
                bool empty = true;
                for (int level = 0; level < perCode; ++level)
                    empty = empty && map[(code - low) * perCode + level] == NoSymbol;
                if (empty)
                    spare.push_back(static_cast<KeyCode>(code));
            }
            if (map)
                XFree(map);
        }
        if (spare.empty())
            return 0;
        const KeyCode code = spare.back();
        spare.pop_back();
        bind(code, symbol);
        borrowed[symbol] = code;
        return code;
    }

    // Records the key in `held` before sending it, so releaseKeys() knows what is down. XSync
    // returns once the server has processed the event, which keeps presses in order with what
    // other connections do next.
    void press(KeyCode code, bool down) {
        if (down)
            held.insert(code);
        else
            held.erase(code);
        XTestFakeKeyEvent(display, code, down, CurrentTime);
        XSync(display, False);
    }
};

XTestUser::XTestUser() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.display = XOpenDisplay(nullptr);
    s.core = XOpenDisplay(nullptr);
    if (!s.display || !s.core)
        return;
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>("tolvane-driver");
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(s.display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(s.display, False);
    int count = 0;
    // The server names the pair after the master, adding " pointer" and " keyboard"; the pointer's
    // id is looked up by that name. Without a match `master` stays 0 and ready() is false.
    XIDeviceInfo* devices = XIQueryDevice(s.display, XIAllMasterDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XIMasterPointer && std::string(devices[i].name) == "tolvane-driver pointer")
            s.master = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    // XTest sends through the XTEST devices of the client's own pointer's master.
    XISetClientPointer(s.display, None, s.master);
}

XTestUser::~XTestUser() {
    // Order matters: keys are released while their device still exists, borrowed keycodes are
    // emptied while both connections are open, and the master is removed before its connection
    // closes.
    State& s = *state_;
    if (s.display)
        releaseKeys();
    if (s.display && s.core)
        for (const auto& [symbol, code] : s.borrowed)
            s.bind(code, NoSymbol);
    if (s.display) {
        if (s.window)
            XDestroyWindow(s.display, s.window);
        if (s.master > 0) {
            XIRemoveMasterInfo remove{};
            remove.type = XIRemoveMaster;
            remove.deviceid = s.master;
            remove.return_mode = XIFloating;
            XIChangeHierarchy(s.display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
        XCloseDisplay(s.display);
    }
    if (s.core)
        XCloseDisplay(s.core);
}

bool XTestUser::ready() const {
    return state_->display && state_->core && state_->master > 0;
}

void XTestUser::showOwnedWindow() {
    State& s = *state_;
    s.window = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 10, 10, 200, 100, 0, 0, 0);
    // Xlib takes format 32 property data as an array of longs, even where a long has 64 bits, so
    // the pid is widened first.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(s.display, s.window, XInternAtom(s.display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(s.display, s.window);
    XSync(s.display, False);
}

void XTestUser::focus(unsigned long window) {
    State& s = *state_;
    int keyboard = 0;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(s.display, s.master, &count);
    // A master pointer's attachment is the id of its paired master keyboard, which is the device
    // that carries the focus.
    if (count == 1)
        keyboard = devices[0].attachment;
    XIFreeDeviceInfo(devices);
    XISetFocus(s.display, keyboard, window, CurrentTime);
    XSync(s.display, False);
}

void XTestUser::key(unsigned long keysym, bool down) {
    state_->press(XKeysymToKeycode(state_->display, keysym), down);
}

void XTestUser::releaseKeys() {
    State& s = *state_;
    // Iterates over a copy, because press() erases from `held`.
    const std::set<KeyCode> down = s.held;
    for (const KeyCode code : down)
        s.press(code, false);
}

void XTestUser::button(unsigned number) {
    XTestFakeButtonEvent(state_->display, number, True, CurrentTime);
    XTestFakeButtonEvent(state_->display, number, False, CurrentTime);
    XSync(state_->display, False);
}

void XTestUser::type(const std::string& utf8) {
    State& s = *state_;
    for (std::size_t i = 0; i < utf8.size();) {
        // Our own well-formed UTF-8: the lead byte gives the length.
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: for C3 A9 it is 0x1F, giving 3, and the
        // next byte makes (3 << 6) | 0x29 = 0xE9.
        unsigned long point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;

        // Printable ASCII and Latin-1 keysyms equal their code points; others are the code point
        // plus 0x1000000, so U+2019 becomes 0x1002019.
        KeySym symbol = point == '\n'                                            ? XK_Return
                        : (point >= 0x20 && point < 0x7F) || (point >= 0xA0 && point <= 0xFF) ? point
                                                                                 : 0x1000000 | point;
        KeyCode code = 0;
        bool shifted = false;
        // Borrowed keys come first and need no Shift. Otherwise Shift is used when the key's first
        // level holds another symbol, as for "A" on a key whose first level is "a".
        if (const auto found = s.borrowed.find(symbol); found != s.borrowed.end())
            code = found->second;
        else if ((code = XKeysymToKeycode(s.display, symbol)) != 0)
            shifted = XkbKeycodeToKeysym(s.display, code, 0, 0) != symbol;
        else
            code = s.borrow(symbol);
        // With no keycode left to borrow, the character is skipped and typing goes on.
        if (code == 0)
            continue;
        const KeyCode shift = XKeysymToKeycode(s.display, XK_Shift_L);
        if (shifted)
            s.press(shift, true);
        s.press(code, true);
        s.press(code, false);
        if (shifted)
            s.press(shift, false);
    }
}

} // namespace tolvane::testing
