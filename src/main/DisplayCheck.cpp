#include "main/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

namespace tolvane {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt tries each platform of a semicolon-separated list in turn; options follow a colon.
bool everyPlatformNeedsADisplayServer(std::string_view platforms) {
    while (!platforms.empty()) {
        const auto end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty() && !entry.starts_with("xcb") && !entry.starts_with("wayland"))
            return false;
        if (end == std::string_view::npos)
            break;
        platforms.remove_prefix(end + 1);
    }
    return true;
}

} // namespace

std::optional<std::string> missingDisplayReason(const std::string& display, const std::string& waylandDisplay,
                                                const std::string& platform) {
    if (!display.empty() || !waylandDisplay.empty() || !everyPlatformNeedsADisplayServer(platform))
        return std::nullopt;
    return "Tolvane needs a graphical desktop session, and none was found: neither DISPLAY nor "
           "WAYLAND_DISPLAY is set.";
}

std::optional<std::string> missingDisplayReason() {
    return missingDisplayReason(environmentValue("DISPLAY"), environmentValue("WAYLAND_DISPLAY"),
                                environmentValue("QT_QPA_PLATFORM"));
}

} // namespace tolvane
