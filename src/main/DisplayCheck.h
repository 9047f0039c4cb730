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

} // namespace tolvane
