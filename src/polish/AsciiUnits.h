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

} // namespace tolvane
