#pragma once

// The take journal's layout, shared by its writer, its reader and its folder: one plain first
// line, then chunks, each a 4-byte little-endian length and a sealed blob.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/Enum.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "storage/Bytes.h"
#include "storage/CryptoVault.h"
#include "storage/TakeJournalReader.h"

namespace tolvane::takejournal {

using Purpose = CryptoVault::KeyPurpose;

// 2 marks a stop and the end; 1, written before them, is still read.
inline constexpr int formatVersion = 2;
inline constexpr std::string_view magic = "TOLVANE TAKE JOURNAL ";
// The chunks' own format: a version that changes them changes this too.
inline constexpr std::string_view associatedPrefix = "tolvane-take-journal/1 ";
// A chunk is 150 ms of audio or one text: anything past this is not one of ours.
inline constexpr std::uint32_t largestChunk = TakeJournalReader::chunkLimit - 4;
// A journal is made under its name and this, and takes its own name once it is locked.
inline constexpr std::string_view unfinishedSuffix = ".new";

// What a chunk that is not audio holds, told by its first byte.
enum class Kind : std::uint8_t { take = 1, text = 2, landing = 3, stopped = 4, end = 5 };

inline std::string headerFor(const Uuid& id) {
    return std::string(magic) + std::to_string(formatVersion) + " " + id.toString() + "\n";
}

// The take's id, the chunk's place and its key's kind: a chunk opens only where it was written.
inline Bytes associatedData(const Uuid& id, std::uint32_t index, bool audio) {
    Bytes data = toBytes(std::string(associatedPrefix) + id.toString());
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<std::uint8_t>(index >> shift));
    data.push_back(audio ? 'a' : 't');
    return data;
}

// Texts reach us repaired, but a broken byte must never cost the take its journal.
inline std::string dumped(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T> std::optional<T> enumField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return enumFromRaw<T>(it->get<std::string>());
}

inline std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    std::string value = it->get<std::string>();
    return text::isValidUtf8(value) ? std::optional(std::move(value)) : std::nullopt;
}

} // namespace tolvane::takejournal
