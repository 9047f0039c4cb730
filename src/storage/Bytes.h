#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Opaque bytes as they go into a BLOB column or come out of the vault. Text and bytes are
// different types on purpose: a std::string binds as TEXT, Bytes and byte spans bind as BLOB.
using Bytes = std::vector<std::uint8_t>;

// Views the bytes of a text (JSON, UTF-8) without copying, e.g. to seal it or bind it as a BLOB.
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Views bytes as text without copying, e.g. to decode a JSON document read from a BLOB column.
inline std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return {view.begin(), view.end()};
}

} // namespace tolvane
