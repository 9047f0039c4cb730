#include <gtest/gtest.h>

#include "main/DisplayCheck.h"

namespace tolvane {
namespace {

// Xwayland first wherever it is there, Wayland behind it for an X server that does not answer;
// anything else the user chose stays.
TEST(StartSentenceTest, ThePlatformsTriedFollowTheDisplaysThatAreSet) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        const char* chosen;
    };
    const Case cases[] = {
        {"", ":0", "wayland-0", "xcb;wayland"},
        {"wayland", ":0", "wayland-0", "xcb;wayland"},
        {"", "", "wayland-0", "wayland"},
        {"wayland", "", "wayland-0", ""},
        {"", ":0", "", ""},
        {"xcb", ":0", "wayland-0", ""},
        {"offscreen", ":0", "wayland-0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredPlatforms(c.platform, c.display, c.wayland), c.chosen)
            << "QT_QPA_PLATFORM=" << c.platform << " DISPLAY=" << c.display
            << " WAYLAND_DISPLAY=" << c.wayland;
}

TEST(StartSentenceTest, AFailedStartNamesTheDisplayQtsCauseAndOnlyAMissingPackage) {
    const std::vector<std::string> qtSaid = {
        "could not connect to display :5",
        "Failed to create wl_display (No such file or directory)",
        "could not connect to display :5",
        "This application failed to start because no Qt platform plugin could be initialized.\nAvailable "
        "platform plugins are: xcb, wayland.",
    };
    struct Case {
        const char* name;
        std::vector<std::string> said;
        const char* display;
        const char* wayland;
        bool pluginInstalled;
        const char* sentence;
    };
    const Case cases[] = {
        {"both dead", qtSaid, ":5", "wayland-9", true,
         "Tolvane cannot start: no display answers at DISPLAY=:5 or WAYLAND_DISPLAY=wayland-9 (Qt: could not "
         "connect to display :5; Failed to create wl_display (No such file or directory)). Check that the "
         "desktop "
         "session is running and that these variables name it."},
        {"X11 dead",
         {qtSaid[0]},
         ":5",
         "",
         true,
         "Tolvane cannot start: no display answers at DISPLAY=:5 (Qt: could not connect to display :5). "
         "Check "
         "that the desktop session is running and that these variables name it."},
        {"Wayland without its plugin",
         {},
         "",
         "wayland-0",
         false,
         "Tolvane cannot start: no display answers at WAYLAND_DISPLAY=wayland-0. Check that the desktop "
         "session "
         "is running and that these variables name it. To run on Wayland without Xwayland, install "
         "qt6-wayland."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platformFailureSentence(c.said, c.display, c.wayland, c.pluginInstalled), c.sentence)
            << c.name;
}

} // namespace
} // namespace tolvane
