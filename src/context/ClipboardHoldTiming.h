#pragma once

#include <chrono>

namespace tolvane::clipboard_hold {

// How often a paste and the hold behind it look at the clipboard and the field.
inline constexpr auto kTick = std::chrono::milliseconds(40);

} // namespace tolvane::clipboard_hold
