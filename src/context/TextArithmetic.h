#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/InsertionRecords.h"
#include "platform/AccessibilityPort.h"

// Range and spacing arithmetic on field texts. Values arrive as UTF-8 (repaired at the
// port), ranges count UTF-16 units; a cut never splits a surrogate pair.
namespace tolvane::fieldtext {

std::int64_t utf16Length(std::string_view utf8);

// The value's text at (location, length); absent for negative numbers, a range past the
// end, or an end inside a surrogate pair.
std::optional<std::string> textInRange(std::string_view value, std::int64_t location, std::int64_t length);

// The whole value before the selection and after it; absent when the selection's clamped
// ends fall inside a surrogate pair.
std::optional<InsertionBoundary> insertionBoundary(std::string_view value, TextRange selection);

// At most one space added at each end where words would otherwise run together.
std::string applyBoundarySpacing(std::string_view text, const std::optional<std::string>& before,
                                 const std::optional<std::string>& after);

// The text as one line, for a terminal, where a line break runs what stands before it: each run
// of line breaks (and the blanks around it) becomes one space, and none is left at either end.
std::string singleLine(std::string_view text);

// Up to `window` UTF-16 units before the selection and after it; a cut that would split a
// surrogate pair moves inward. Absent when the range cannot be placed in the value.
struct ContextWindows {
    std::string before;
    std::string after;
};
std::optional<ContextWindows> contextWindows(std::string_view value, TextRange selection, std::int64_t window);

// n, n−1, n+1, …, n−12, n+12, keeping lengths from 1 to `limit`.
std::vector<std::int64_t> candidateLengths(std::int64_t n, std::int64_t limit = 2000);

} // namespace tolvane::fieldtext
