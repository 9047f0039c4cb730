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

// The user's key presses and clicks as the server delivers them: whether one ends a route is the
// route policy's to say, as soon as the server says where it went, before the read it leads to.
void X11ClipboardWorker::handleRawInput(int type, const void* data) {
    if (!routes_.anyRead() || (type != XI_RawKeyPress && type != XI_RawButtonPress))
        return;
    const auto detail = static_cast<unsigned>(static_cast<const XIRawEvent*>(data)->detail);
    UserInput input = UserInput::click;
    if (type == XI_RawKeyPress)
        input = detail < kXKeycodeOffset || keymonitor::isModifierKey(detail - kXKeycodeOffset)
                    ? UserInput::modifier
                    : UserInput::key;
    else if (detail >= 4 && detail <= 7)
        input = UserInput::wheel;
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
    if (active != None)
        endRoutesOnInput(programOf(active), input);
}

void X11ClipboardWorker::endRouteOnInput(std::uint64_t program, UserInput input) {
    // No requests are served first: any waiting now came after the input.
    endRoutesOnInput(program, input);
}

void X11ClipboardWorker::endRoutesOnInput(std::uint64_t program, UserInput input) {
    for (const auto& [selection, ended] : routes_.noteInput(program, input))
        endRoute(ended);
}

} // namespace tolvane
