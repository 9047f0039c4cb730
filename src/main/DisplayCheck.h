#pragma once

#include <optional>
#include <string>

namespace tolvane {

// Why the window cannot start here, or nothing when a display can be reached: Qt's own
// answer to a missing display is an abort with a plugin message that names no remedy.
// `platform` is QT_QPA_PLATFORM as set (empty when unset); a platform that needs no display
// server, such as offscreen, is the user's explicit choice and is let through.
std::optional<std::string> missingDisplayReason(const std::string& display, const std::string& waylandDisplay,
                                                const std::string& platform);

// The same question about this process's environment.
std::optional<std::string> missingDisplayReason();

// The sentence a start ends with when Qt can load no platform plugin for the display.
inline constexpr const char* noPlatformPluginSentence =
    "Tolvane cannot start: Qt could load no platform plugin for this desktop (on Wayland without "
    "Xwayland, install qt6-wayland).";

// Held while the application object is made: Qt answers a platform plugin that cannot load
// with an abort and a page of plugin diagnostics; this ends the process with the one sentence
// above and exit code 1 instead. Qt's messages from that time reach the previous handler once
// the guard goes, so a start that succeeds loses none of them.
class PlatformPluginGuard {
public:
    PlatformPluginGuard();
    ~PlatformPluginGuard();
    PlatformPluginGuard(const PlatformPluginGuard&) = delete;
    PlatformPluginGuard& operator=(const PlatformPluginGuard&) = delete;
};

} // namespace tolvane
