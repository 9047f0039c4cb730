#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// sway's list of windows tells a client only each window's app id; its own IPC tells the process
// behind the focused one, which is what says whether a window is a browser or a terminal.

// The process of the focused window in the JSON of sway's get_tree, when it is the window with
// `appId` (the tree may have moved on since the window list spoke); absent for anything else, a
// text that is not sway's tree included.
std::optional<std::int32_t> focusedProcessInTree(std::string_view json, std::string_view appId);

// sway's IPC requests (the i3 message types) this program makes.
inline constexpr std::uint32_t kSwayGetTree = 4;
inline constexpr std::uint32_t kSwayGetInputs = 100;

// One request of the sway at `socketPath` (its $SWAYSOCK) with no payload, and its JSON answer;
// absent when sway does not answer in full within `limit`.
std::optional<std::string> swayRequest(const std::string& socketPath, std::uint32_t type,
                                       std::chrono::milliseconds limit);

// Asks the sway at `socketPath` (its $SWAYSOCK) for its tree, giving up after `limit`.
std::optional<std::int32_t> swayFocusedProcess(const std::string& socketPath, std::string_view appId,
                                               std::chrono::milliseconds limit);

} // namespace tolvane
