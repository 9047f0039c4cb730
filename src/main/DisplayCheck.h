#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Why the window cannot start here, or nothing when a display can be reached: Qt's own
// answer to a missing display is an abort with a plugin message that names no remedy.
// `platform` is QT_QPA_PLATFORM as set (empty when unset); a platform that needs no display
// server, such as offscreen, is the user's explicit choice and is let through.
std::optional<std::string> missingDisplayReason(const std::string& display, const std::string& waylandDisplay,
                                                const std::string& platform);

// The same question about this process's environment.
std::optional<std::string> missingDisplayReason();

// The Qt platforms to try, in order, given QT_QPA_PLATFORM as set (empty when unset), DISPLAY
// and WAYLAND_DISPLAY; empty to leave Qt's own choice. With both displays set X11 comes first
// (through Xwayland: a Wayland compositor gives the focus to any window it manages, and only
// X11 has windows nothing manages, which the recording pill needs) and Wayland second, for a
// start whose X server does not answer. A choice of anything but Wayland is the user's.
std::string preferredPlatforms(const std::string& platform, const std::string& display,
                               const std::string& waylandDisplay);

// The sentence a start ends with when Qt could bring up no platform for the display: which
// display did not answer and Qt's own words about why (`qtMessages`, what Qt said while it
// tried), and the package to install only when the Wayland plugin is really missing.
std::string platformFailureSentence(const std::vector<std::string>& qtMessages, const std::string& display,
                                    const std::string& waylandDisplay, bool waylandPluginInstalled);

// Held while the application object is made: Qt answers a platform it cannot bring up with an
// abort and a page of plugin diagnostics; this ends the process with the sentence above and
// exit code 1 instead. Qt's messages from that time reach the previous handler once the
// guard goes, so a start that succeeds loses none of them.
class PlatformPluginGuard {
public:
    PlatformPluginGuard();
    ~PlatformPluginGuard();
    PlatformPluginGuard(const PlatformPluginGuard&) = delete;
    PlatformPluginGuard& operator=(const PlatformPluginGuard&) = delete;
};

} // namespace tolvane
