#pragma once

#include <string>

namespace tolvane {

// What kind of desktop this copy runs in, decided once and read by everything that must
// agree on it: the composition's choice of backends, Settings' words and the pill's window.
struct DesktopSession {
    // A Wayland compositor runs the desktop: X11 facilities (the window list, XTest keys, the
    // X11 clipboard) reach Xwayland windows only.
    bool wayland = false;
    // Qt runs on X11 (a plain X server, or Xwayland on a Wayland desktop).
    bool qtOnX11 = false;
    // Keys are read through X11: a plain X11 session, Qt not on Wayland. Xwayland sees keys
    // only while one of its own windows has the focus, so a Wayland session reads evdev.
    bool x11 = false;
    // Why X11 key reading was refused; empty when `x11`.
    std::string notX11;
};

// The decision from its inputs: XDG_SESSION_TYPE, DISPLAY, WAYLAND_DISPLAY and the name of
// Qt's platform once it runs (empty before). A session that calls itself x11 is one even with
// a stray WAYLAND_DISPLAY (a nested compositor started from it); one that says wayland, or
// says neither while WAYLAND_DISPLAY is set, is Wayland; otherwise DISPLAY makes it X11
// (startx leaves the type "tty" or unset).
DesktopSession decideDesktopSession(const std::string& sessionType, const std::string& display,
                                    const std::string& waylandDisplay, const std::string& qtPlatform);

// This process's session, decided at the first call (after the application object exists,
// so Qt's platform is known) and the same for every caller after it.
const DesktopSession& desktopSession();

} // namespace tolvane
