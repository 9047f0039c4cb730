#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvane::ui {

// Whether the desktop tiles its windows (sway, i3, Hyprland, river): every window opened takes a
// share of the screen from the user's work, and none can be minimised. `variable` reads the
// environment (the desktop's names in XDG_CURRENT_DESKTOP, or the socket a tiling compositor
// announces, for a session started by hand, where nothing sets the desktop's name).
bool desktopTilesWindows(const std::function<std::optional<std::string>(const char*)>& variable);
bool desktopTilesWindows();

} // namespace tolvane::ui
