/*
 * Converts text and offsets between UTF-16, in which the program counts, and the units of
 * accessibility toolkits. The conversions share one rule: a lead surrogate directly followed by a
 * trail is a single code point, and a surrogate without its partner counts as one by itself.
 * Offsets are checked against that rule before text is cut, so a result does not split a pair. The
 * worked numbers below use "a😀b", which is four UTF-16 units and three code points.
 */
#include "platform/TextOffsets.h"

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "base/Text.h"

namespace tolvane::offsets {

std::u16string toUtf16(std::string_view utf8) {
    const icu::UnicodeString u = text::toUnicode(utf8);
    // Passing the length keeps embedded null characters, which a terminated string would end at.
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string toUtf8(std::u16string_view utf16) {
    icu::UnicodeString u(utf16.data(), static_cast<int32_t>(utf16.size()));
    // ICU writes a lone surrogate as U+FFFD, so the result is always valid UTF-8.
    return text::toUtf8(u);
}

bool isBoundary(std::u16string_view text, std::int64_t offset) {
    if (offset < 0 || offset > static_cast<std::int64_t>(text.size()))
        return false;
    // Both ends are settled here because the test below reads the units on either side of the
    // offset.
    if (offset == 0 || offset == static_cast<std::int64_t>(text.size()))
        return true;
    const auto i = static_cast<std::size_t>(offset);
    // In "a😀b" offset 2 falls between lead and trail and is refused; 1 and 3 are accepted.
    return !(U16_IS_LEAD(text[i - 1]) && U16_IS_TRAIL(text[i]));
}

std::int64_t codePointCount(std::u16string_view text) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1]))
            ++i;
        ++count;
    }
    return count;
}

std::optional<std::int64_t> fromUtf16(std::u16string_view text, std::int64_t offset, OffsetUnit unit) {
    if (!isBoundary(text, offset))
        return std::nullopt;
    if (unit == OffsetUnit::utf16)
        return offset;
    // The boundary check above ensures the prefix ends on a whole character: offset 3 in "a😀b"
    // gives 2.
    return codePointCount(text.substr(0, static_cast<std::size_t>(offset)));
}

std::optional<std::int64_t> toUtf16Offset(std::u16string_view text, std::int64_t offset, OffsetUnit unit) {
    if (offset < 0)
        return std::nullopt;
    if (unit == OffsetUnit::utf16) {
        if (!isBoundary(text, offset))
            return std::nullopt;
        return offset;
    }
    std::int64_t points = 0;
    std::size_t i = 0;
    // Walks whole code points, so the result cannot land inside a pair: offset 2 in "a😀b" gives 3.
    while (points < offset && i < text.size()) {
        if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1]))
            ++i;
        ++i;
        ++points;
    }
    // The text ran out first; an offset equal to the code-point count passes and gives the end.
    if (points < offset)
        return std::nullopt;
    return static_cast<std::int64_t>(i);
}

std::optional<std::u16string> substring(std::u16string_view text, TextRange range) {
    if (range.location < 0 || range.length < 0)
        return std::nullopt;
    const auto size = static_cast<std::int64_t>(text.size());
    // Comparing with the remaining room avoids adding two large numbers that could overflow. With
    // size 10 and location 4, a length up to 6 passes.
    if (range.location > size || range.length > size - range.location)
        return std::nullopt;
    if (!isBoundary(text, range.location) || !isBoundary(text, range.location + range.length))
        return std::nullopt;
    return std::u16string(text.substr(static_cast<std::size_t>(range.location),
                                      static_cast<std::size_t>(range.length)));
}

bool characterCountAgrees(std::u16string_view text, std::int64_t reportedCount, OffsetUnit unit) {
    const auto expected = unit == OffsetUnit::utf16 ? static_cast<std::int64_t>(text.size()) : codePointCount(text);
    return reportedCount == expected;
}

std::int64_t insertionLength(std::u16string_view text, OffsetUnit unit) {
    if (unit == OffsetUnit::utf16)
        return static_cast<std::int64_t>(text.size());
    // Counts the bytes after conversion, so "a😀b" gives 6 and a lone surrogate counts as the three
    // bytes of its replacement.
    return static_cast<std::int64_t>(toUtf8(text).size());
}

} // namespace tolvane::offsets
