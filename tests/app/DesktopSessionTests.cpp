/*
 * Checks how the session type, the two display variables and Qt's platform name decide between
 * Wayland and X11. A stated type of x11 or wayland settles the kind; without one, a set Wayland
 * display means Wayland.
 */
#include <gtest/gtest.h>

#include "app/DesktopSession.h"

namespace tolvane {
namespace {

// Every reader of the session (the backends, Settings, the pill) gets this one answer.
TEST(DesktopSessionTest, TheSessionKindFollowsWhatTheSessionSaysThenItsDisplays) {
    struct Case {
        const char* name;
        const char* type;
        const char* display;
        const char* wayland;
        const char* platform;
        bool isWayland;
        bool x11;
        const char* notX11;
    };
    // The two flags are not opposites. An X11 login with Qt on Wayland has both false, as has a
    // session without a display. X11 needs a display and a Qt platform other than wayland;
    // offscreen and a still empty platform name pass.
    const Case cases[] = {
        {"an X11 login", "x11", ":0", "", "xcb", false, true, ""},
        {"startx, which leaves the type tty", "tty", ":0", "", "xcb", false, true, ""},
        {"startx without a type", "", ":0", "", "xcb", false, true, ""},
        {"an X11 login that started a nested compositor", "x11", ":0", "wayland-1", "xcb", false, true, ""},
        {"GNOME on Wayland, Tolvane on Xwayland", "wayland", ":0", "wayland-0", "xcb", true, false,
         "the session is wayland"},
        {"Wayland without a session type", "", ":1", "wayland-0", "xcb", true, false,
         "WAYLAND_DISPLAY is set"},
        {"Wayland without Xwayland", "wayland", "", "wayland-0", "wayland", true, false,
         "the session is wayland"},
        {"X11 with Qt on Wayland", "x11", ":0", "wayland-1", "wayland", false, false, "Qt runs on wayland"},
        {"X11 with Qt off screen", "x11", ":0", "", "offscreen", false, true, ""},
        {"no display at all", "tty", "", "", "", false, false, "no X11 display is set"},
        {"before Qt runs", "", ":0", "", "", false, true, ""},
    };
    for (const auto& c : cases) {
        const auto session = decideDesktopSession(c.type, c.display, c.wayland, c.platform);
        EXPECT_EQ(session.wayland, c.isWayland) << c.name;
        EXPECT_EQ(session.x11, c.x11) << c.name;
        // The reason is empty exactly in the rows where x11 is true.
        EXPECT_EQ(session.notX11, c.notX11) << c.name;
    }
}

} // namespace
} // namespace tolvane
