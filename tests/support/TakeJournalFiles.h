#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "storage/Bytes.h"

namespace tolvane::testing {

// The starts of a journal's chunks, its first line's end first (a whole journal's bytes).
inline std::vector<std::size_t> chunkStarts(const Bytes& bytes) {
    std::vector<std::size_t> starts;
    std::size_t at = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find('\n') + 1;
    while (at + 4 <= bytes.size()) {
        starts.push_back(at);
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += 4 + length;
    }
    return starts;
}

} // namespace tolvane::testing
