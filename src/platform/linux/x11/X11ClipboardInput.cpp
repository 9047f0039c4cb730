// The end of a paste's route: the user's next key press or click in the program we pasted into.
#include "platform/linux/KeyTranslation.h"
#include "platform/linux/x11/X11ClipboardWorker.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

namespace tolvane {

namespace {

constexpr unsigned kXKeycodeOffset = 8; // X numbers keys as the kernel does, plus 8

} // namespace

void X11ClipboardWorker::selectRawInput() {
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display_, "XInputExtension", &inputOpcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
        inputOpcode_ = -1;
        return;
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask masks[1] = {{XIAllMasterDevices, sizeof mask, mask}};
    XISelectEvents(display_, DefaultRootWindow(display_), masks, 1);
}

// A route whose program has read its text has had its paste: the user's next key or click there
// leads to a read of theirs (their own Ctrl+V, a middle click, a menu's Paste), which gets their
// copy. Our own paste keys come before that program's read, so they never end it; a slow reader
// that asked only which types we offer has not read yet, however long it takes.
void X11ClipboardWorker::handleRawInput(int type, const void* data) {
    if (routesRead_.empty() || (type != XI_RawKeyPress && type != XI_RawButtonPress))
        return;
    const auto detail = static_cast<unsigned>(static_cast<const XIRawEvent*>(data)->detail);
    // A modifier alone (the dictation key of the next take) and the wheel change nothing yet.
    if (type == XI_RawKeyPress &&
        (detail < kXKeycodeOffset || keymonitor::isModifierKey(detail - kXKeycodeOffset)))
        return;
    if (type == XI_RawButtonPress && detail >= 4 && detail <= 7)
        return;
    const Atom activeAtom = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    Window active = None;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), activeAtom, 0, 1, False, XA_WINDOW, &actual,
                           &format, &count, &after, &value) == Success &&
        value && format == 32 && count == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
    if (value)
        XFree(value);
    if (active == None)
        return;
    const auto program = programOf(active);
    if (routesRead_.count(program))
        endRoute(program);
}

void X11ClipboardWorker::endRouteOnInput(std::uint64_t program) {
    // No requests are served first: any waiting now came after the input.
    if (routesRead_.count(program))
        endRoute(program);
}

} // namespace tolvane
