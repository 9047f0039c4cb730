#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AccessibilityPort.h"

// The one place where ranges change units. The program counts ranges in UTF-16 code units;
// accessibility toolkits count code points (GTK) or UTF-16 units (Qt). Every function here
// refuses an offset outside the text or inside a surrogate pair instead of guessing.
namespace tolvane::offsets {

enum class OffsetUnit { codePoints, utf16 };

std::u16string toUtf16(std::string_view utf8); // invalid UTF-8 is repaired
std::string toUtf8(std::u16string_view utf16);  // a lone surrogate becomes U+FFFD

// Whether `offset` lies on a code-point boundary of `text` (0 and the end included).
bool isBoundary(std::u16string_view text, std::int64_t offset);
std::int64_t codePointCount(std::u16string_view text);

// UTF-16 offset → offset in `unit`, and back; absent outside the text or inside a pair.
std::optional<std::int64_t> fromUtf16(std::u16string_view text, std::int64_t offset, OffsetUnit unit);
std::optional<std::int64_t> toUtf16Offset(std::u16string_view text, std::int64_t offset, OffsetUnit unit);

// The text at a UTF-16 range; absent for a negative location or length, a range that ends
// beyond the text, or an end that falls inside a surrogate pair.
std::optional<std::u16string> substring(std::u16string_view text, TextRange range);

// Whether a toolkit's character count fits the unit it is believed to count in. Only text
// with characters beyond U+FFFF can tell the two units apart.
bool characterCountAgrees(std::u16string_view text, std::int64_t reportedCount, OffsetUnit unit);

// The length argument an insertion takes in `unit`'s toolkit: UTF-8 bytes where offsets
// are code points (GTK's convention), UTF-16 units otherwise.
std::int64_t insertionLength(std::u16string_view text, OffsetUnit unit);

} // namespace tolvane::offsets
