#pragma once

#include <array>
#include <cstddef>

// ASCII tests of one UTF-16 unit, for the pre-pass's and the validator's scanners, which read a
// text's buffer directly and decide by hand wherever every character they look at is ASCII.
namespace tolvane {

namespace detail {
inline constexpr std::array<bool, 128> asciiLetterOrDigitTable = [] {
    std::array<bool, 128> table{};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return table;
}();
} // namespace detail

// [A-Za-z0-9], looked up rather than compared: the scans ask it of every unit of every text, and
// under the fuzzers' instrumentation each comparison is a call.
constexpr bool isAsciiLetterOrDigit(char16_t unit) {
    return unit < 0x80 && detail::asciiLetterOrDigitTable[unit];
}

// [A-Za-z].
constexpr bool isAsciiLetter(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

// [0-9].
constexpr bool isAsciiDigit(char16_t unit) {
    return unit >= u'0' && unit <= u'9';
}

// [A-Za-z0-9_]: the characters of ASCII that "\w" takes and "\b" counts as word characters.
constexpr bool isAsciiWordCharacter(char16_t unit) {
    return unit == u'_' || isAsciiLetterOrDigit(unit);
}

// The characters of ASCII that "\s" takes: the space and "\t" to "\r".
constexpr bool isAsciiWhiteSpace(char16_t unit) {
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

} // namespace tolvane
