/*
 * Finds out whether the X server offers XInput 2.2 for reading the keyboard. It stops at the first
 * step that fails, display, extension or version, and returns denied with a reason to show;
 * granted carries no text.
 */
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace tolvane {

PermissionReading readXInput2() {
    // A connection of its own: this runs off the main thread, beside the program's displays.
    const auto connection = X11Display::open();
    if (!connection)
        return {PermissionState::denied,
                "No X11 display answers, so Tolvane reads the keyboard through /dev/input."};
    Display* display = connection->get();
    int opcode = 0;
    int event = 0;
    int error = 0;
    bool ok = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (ok) {
        int major = 2;
        int minor = 2;
        // The server overwrites both numbers with the version it will use: 2.0 fails, 2.2 passes.
        ok = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
    }
    if (!ok)
        return {PermissionState::denied,
                "The X server lacks XInput 2.2, so Tolvane reads the keyboard through "
                "/dev/input."};
    return {PermissionState::granted, {}};
}

} // namespace tolvane
