#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PasteRoutePolicy.h"

// How the program hands a clipboard copy to `tolvane-clipboard-keeper`: for every type, its
// name's length (4 bytes), the name, its value's length (8 bytes), the value; native byte order,
// as both ends are one machine. Plain C++: the keeper links nothing of ours (the copy's limit is a
// constant).
namespace tolvane::clipboard_keeper {

using Values = std::map<std::string, std::vector<std::uint8_t>>;

// Larger than anything the program keeps of a clipboard, with room for the type names.
inline constexpr std::size_t kMostBytes = PasteRoutePolicy::kCopyLimit + (1u << 20);

inline std::vector<std::uint8_t> encode(const Values& values) {
    std::vector<std::uint8_t> out;
    const auto put = [&out](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    for (const auto& [type, value] : values) {
        const auto nameSize = static_cast<std::uint32_t>(type.size());
        const auto valueSize = static_cast<std::uint64_t>(value.size());
        put(&nameSize, sizeof nameSize);
        put(type.data(), type.size());
        put(&valueSize, sizeof valueSize);
        put(value.data(), value.size());
    }
    return out;
}

// Absent when the bytes are not one whole encoding.
inline std::optional<Values> decode(const std::uint8_t* in, std::size_t size) {
    Values values;
    std::size_t at = 0;
    const auto take = [in, size, &at](void* into, std::size_t length) {
        if (size - at < length)
            return false;
        std::memcpy(into, in + at, length);
        at += length;
        return true;
    };
    while (at < size) {
        std::uint32_t nameSize = 0;
        if (!take(&nameSize, sizeof nameSize) || nameSize == 0 || size - at < nameSize)
            return std::nullopt;
        std::string type(reinterpret_cast<const char*>(in + at), nameSize);
        at += nameSize;
        std::uint64_t valueSize = 0;
        if (!take(&valueSize, sizeof valueSize) || size - at < valueSize)
            return std::nullopt;
        values[type] = std::vector<std::uint8_t>(in + at, in + at + valueSize);
        at += static_cast<std::size_t>(valueSize);
    }
    return values;
}

inline std::optional<Values> decode(const std::vector<std::uint8_t>& in) {
    return decode(in.data(), in.size());
}

} // namespace tolvane::clipboard_keeper
