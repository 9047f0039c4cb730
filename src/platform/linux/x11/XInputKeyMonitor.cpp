#include "platform/linux/x11/XInputKeyMonitor.h"

// Qt first: Xlib's macros (Bool, None, Status…) would break Qt's headers.
#include <QSocketNotifier>

#include <string>

#include "platform/WindowListPort.h"
#include "platform/linux/x11/OwnKeystrokeWindow.h"
#include "platform/linux/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace tolvane {

using namespace keymonitor;

namespace {

constexpr unsigned xKeycodeOffset = 8;

} // namespace

XInputKeyMonitor::XInputKeyMonitor(std::shared_ptr<WindowListPort> windows,
                                   std::shared_ptr<OwnKeystrokeWindow> own)
    : display_(X11Display::open()), windows_(std::move(windows)), own_(std::move(own)) {
    if (!display_)
        return;
    std::lock_guard guard(display_->lock());
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display_->get(), "XInputExtension", &opcode_, &event, &error))
        return;
    int major = 2;
    int minor = 2;
    xi22_ = XIQueryVersion(display_->get(), &major, &minor) == Success &&
            (major > 2 || (major == 2 && minor >= 2));
}

XInputKeyMonitor::~XInputKeyMonitor() {
    stop();
}

Capability XInputKeyMonitor::probe() {
    if (!display_)
        return Capability::no(
            "No X11 display is available, so Tolvane cannot watch the shortcut keys through X11.");
    if (!xi22_)
        return Capability::no("The X server lacks XInput 2.2, so Tolvane cannot watch the shortcut keys.");
    return Capability::yes();
}

void XInputKeyMonitor::select() {
    Display* d = display_->get();
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw, XI_RawKeyPress);
    XISetMask(raw, XI_RawKeyRelease);
    XISetMask(raw, XI_RawButtonPress);
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy, XI_HierarchyChanged);
    // Raw events of the master devices arrive once each, naming the slave that made them.
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw},
                            {XIAllDevices, sizeof hierarchy, hierarchy}};
    XISelectEvents(d, DefaultRootWindow(d), masks, 2);
    XFlush(d);
}

void XInputKeyMonitor::readDevices() {
    Display* d = display_->get();
    slaves_.clear();
    ourXTestKeyboard_ = -1;
    int ourPointer = -1;
    XIGetClientPointer(d, None, &ourPointer);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    int ourKeyboard = -1;
    for (int i = 0; i < count; ++i)
        if (devices[i].deviceid == ourPointer)
            ourKeyboard = devices[i].attachment;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (device.use != XISlaveKeyboard && device.use != XISlavePointer && device.use != XIFloatingSlave)
            continue;
        const bool xtest = std::string(device.name).find("XTEST") != std::string::npos;
        slaves_[device.deviceid] = {device.use == XISlaveKeyboard, xtest};
        // What our keystroke sender sends arrives from its master's XTEST keyboard.
        if (xtest && device.use == XISlaveKeyboard && device.attachment == ourKeyboard)
            ourXTestKeyboard_ = device.deviceid;
    }
    if (devices)
        XIFreeDeviceInfo(devices);
}

void XInputKeyMonitor::seedHeldKeys() {
    char keys[32] = {};
    XQueryKeymap(display_->get(), keys);
    tracker_.clear();
    for (unsigned code = xKeycodeOffset; code < 256; ++code)
        if ((keys[code / 8] & (1 << (code % 8))) && modifierFlag(code - xKeycodeOffset) != 0)
            tracker_.press(FlagTracker::unattributed, code - xKeycodeOffset);
}

bool XInputKeyMonitor::start(Sink sink) {
    stop();
    if (!display_ || !xi22_)
        return false;
    {
        std::lock_guard guard(display_->lock());
        readDevices();
        seedHeldKeys();
        select();
    }
    sink_ = std::move(sink);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_->get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    drain();
    return true;
}

void XInputKeyMonitor::stop() {
    if (!notifier_)
        return;
    notifier_.reset();
    sink_ = nullptr;
    std::lock_guard guard(display_->lock());
    Display* d = display_->get();
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof none, none}, {XIAllDevices, sizeof none, none}};
    XISelectEvents(d, DefaultRootWindow(d), masks, 2);
    XSync(d, True);
    tracker_.clear();
}

void XInputKeyMonitor::reenable() {
    if (!notifier_)
        return;
    {
        std::lock_guard guard(display_->lock());
        readDevices();
        select();
    }
    // Those round trips may have queued events inside Xlib, where the socket no longer
    // shows them; read them on the next turn of the loop, not from inside the sink.
    QMetaObject::invokeMethod(
        notifier_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

std::uint64_t XInputKeyMonitor::currentFlags() {
    if (notifier_)
        return tracker_.flags();
    if (!display_)
        return 0;
    std::lock_guard guard(display_->lock());
    seedHeldKeys();
    const auto flags = tracker_.flags();
    tracker_.clear();
    return flags;
}

Capability XInputKeyMonitor::deliverable(std::uint16_t keyCode) {
    // X11 keeps a key code for Right Ctrl and Right Alt whether or not the keyboard has the
    // key, so only the Fn key, which has none, can be told apart here.
    if (keyCode == keyFunction)
        return Capability::no(
            "The Fn key never reaches X11 applications, so that shortcut cannot be pressed here.");
    return probe();
}

bool XInputKeyMonitor::rightAltTypesCharacters() {
    if (!display_)
        return false;
    // The X server numbers keys as the kernel does, plus 8: KEY_RIGHTALT is 100.
    constexpr KeyCode rightAlt = 100 + 8;
    std::lock_guard guard(display_->lock());
    const KeySym sym = XkbKeycodeToKeysym(display_->get(), rightAlt, 0, 0);
    return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
}

// The server's layout, compiled again only when its names change (setxkbmap, a layout switcher
// that loads another one). Under the display's lock.
std::shared_ptr<const KeyLayout> XInputKeyMonitor::currentLayout() {
    Display* d = display_->get();
    const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
    std::string property;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (names != 0 &&
        XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8)
            property.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    if (!layout_ || property != layoutNames_) {
        layoutNames_ = property;
        layout_ = KeyLayout::compile(KeyLayout::namesFromProperty(property));
    }
    return layout_;
}

// The layout group the keyboard is in now (a second layout the user switched to). Under the lock.
std::uint32_t XInputKeyMonitor::currentGroup() {
    XkbStateRec state{};
    if (XkbGetState(display_->get(), XkbUseCoreKbd, &state) != Success)
        return 0;
    return state.group;
}

void XInputKeyMonitor::drain() {
    std::vector<Event> events;
    {
        std::lock_guard guard(display_->lock());
        Display* d = display_->get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(d, cookie))
                continue;
            translate(cookie->evtype, cookie->data, events);
            XFreeEventData(d, cookie);
        }
    }
    // The sink may stop us; nothing of ours is touched after it returns but the copy.
    for (const Event& event : events) {
        if (!sink_)
            return;
        Sink sink = sink_;
        sink(event);
    }
}

void XInputKeyMonitor::translate(int type, void* data, std::vector<Event>& out) {
    if (type == XI_HierarchyChanged) {
        const auto* change = static_cast<XIHierarchyEvent*>(data);
        bool keyboardLost = false;
        for (int i = 0; i < change->num_info; ++i) {
            const XIHierarchyInfo& info = change->info[i];
            if (!(info.flags & (XISlaveRemoved | XIDeviceDisabled)))
                continue;
            const auto found = slaves_.find(info.deviceid);
            if (found != slaves_.end() && found->second.keyboard && !found->second.xtest)
                keyboardLost = true;
            tracker_.forget(info.deviceid);
        }
        readDevices();
        if (keyboardLost) {
            Event lost;
            lost.kind = EventKind::tapDisabled;
            lost.cause = DisableCause::deviceRemoved;
            lost.flags = tracker_.flags();
            out.push_back(lost);
        }
        return;
    }
    if (type != XI_RawKeyPress && type != XI_RawKeyRelease && type != XI_RawButtonPress)
        return;
    const auto* raw = static_cast<XIRawEvent*>(data);
    const auto detail = static_cast<unsigned>(raw->detail);
    Event event;
    if (type == XI_RawButtonPress) {
        // Buttons 4 to 7 are the wheel's notches, never a click.
        if (detail == 1)
            event.kind = EventKind::leftMouseDown;
        else if (detail == 3)
            event.kind = EventKind::rightMouseDown;
        else if (detail >= 4 && detail <= 7)
            event.kind = EventKind::scrollWheel;
        else
            event.kind = EventKind::otherMouseDown;
        // X numbers the middle button 2; the wheel's notches and the side buttons follow it.
        if (detail == 2)
            event.keyEffect = classifyButton(BTN_MIDDLE);
    } else {
        if (detail < xKeycodeOffset)
            return;
        const bool release = type == XI_RawKeyRelease;
        const unsigned code = detail - xKeycodeOffset;
        if (own_ && raw->sourceid == ourXTestKeyboard_ && own_->claim(detail, release)) {
            // Ours: kept out of the flag word, and handed on only so the monitor can drop it.
            event.kind = isModifierKey(code) ? EventKind::flagsChanged : EventKind::keyDown;
            event.keyCode = portKeyCode(code);
            event.flags = tracker_.flags();
            event.own = true;
            out.push_back(event);
            return;
        }
        if (isModifierKey(code)) {
            const bool changed =
                release ? tracker_.release(raw->sourceid, code) : tracker_.press(raw->sourceid, code);
            if (!changed)
                return;
            event.kind = EventKind::flagsChanged;
        } else if (release) {
            return;
        } else {
            event.kind = EventKind::keyDown;
        }
        event.keyCode = portKeyCode(code);
    }
    event.flags = tracker_.flags();
    if (event.kind == EventKind::keyDown)
        event.keyEffect = classifyKey(currentLayout().get(), detail - xKeycodeOffset, tracker_.heldKeys(),
                                      currentGroup());
    if (event.kind != EventKind::flagsChanged && windows_)
        event.targetProcess = windows_->frontmostProcess();
    out.push_back(event);
}

} // namespace tolvane
