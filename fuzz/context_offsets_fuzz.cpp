// Arbitrary field texts and ranges, as another application's accessibility interface may
// report them, through the offset and range arithmetic: unit conversions, boundaries, the
// text at a range, the context windows, the insertion boundary, spacing and the read-back
// lengths. Nothing may crash, no result may carry a lone surrogate or invalid UTF-8, and a
// conversion of a valid offset must come back to where it started.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Text.h"
#include "context/TextArithmetic.h"
#include "platform/TextOffsets.h"

#include <unicode/utf16.h>

using namespace tolvane;

namespace {

std::int64_t takeNumber(const std::uint8_t*& data, std::size_t& size) {
    std::int32_t value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    // Mostly small numbers, so ranges land inside short texts; sometimes anything.
    return (value & 0x40000000) ? value : value % 64;
}

void mustBeValid(const std::string& text) {
    if (!text::isValidUtf8(text))
        std::abort();
}

void mustBeValid(const std::optional<std::string>& text) {
    if (text)
        mustBeValid(*text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto location = takeNumber(data, size);
    const auto length = takeNumber(data, size);
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string value = text::repairedUtf8(raw);
    const auto u = offsets::toUtf16(raw);

    for (auto unit : {offsets::OffsetUnit::codePoints, offsets::OffsetUnit::utf16}) {
        for (std::int64_t offset = -1; offset <= static_cast<std::int64_t>(u.size()) + 1; ++offset) {
            const auto converted = offsets::fromUtf16(u, offset, unit);
            if (converted.has_value() != offsets::isBoundary(u, offset))
                std::abort();
            if (converted && offsets::toUtf16Offset(u, *converted, unit) != offset)
                std::abort();
        }
        offsets::characterCountAgrees(u, location, unit);
        offsets::insertionLength(u, unit);
    }
    if (const auto piece = offsets::substring(u, {location, length})) {
        if (!piece->empty() && (U16_IS_TRAIL(piece->front()) || U16_IS_LEAD(piece->back())))
            std::abort(); // a cut through a surrogate pair
    }
    mustBeValid(fieldtext::textInRange(value, location, length));
    if (const auto windows = fieldtext::contextWindows(value, {location, length}, 1500)) {
        mustBeValid(windows->before);
        mustBeValid(windows->after);
    }
    if (const auto boundary = fieldtext::insertionBoundary(value, {location, length})) {
        mustBeValid(boundary->textBeforeCursor);
        mustBeValid(boundary->textAfterCursor);
        mustBeValid(fieldtext::applyBoundarySpacing(value, boundary->textBeforeCursor, boundary->textAfterCursor));
    }
    for (const auto n : fieldtext::candidateLengths(length))
        if (n < 1 || n > 2000)
            std::abort();
    mustBeValid(foldQuotes(value));
    return 0;
}
