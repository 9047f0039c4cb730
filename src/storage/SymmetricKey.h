#pragma once

#include <array>
#include <cstdint>

namespace tolvane {

// A 256-bit AES key. Its bytes never go into a log line or an error message.
using SymmetricKey = std::array<std::uint8_t, 32>;

} // namespace tolvane
