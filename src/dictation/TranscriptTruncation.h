#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/DictationResult.h"

namespace tolvane::transcriptTruncation {

// Words as recovery compares them: case, diacritics and width folded, split at every
// character that is neither a letter nor a number.
std::vector<std::string> comparisonWords(std::string_view text);

// How many reference words appear in the recovered words in the same order, each recovered
// word taken at most once, always the earliest one that keeps the order.
std::size_t orderedMatchCount(const std::vector<std::string>& reference, const std::vector<std::string>& recovered);

// Whether a recovered transcript is clearly shorter than what the saved row already holds,
// so recovery must not replace the row with it. No row, or a row without words: never.
bool isTruncated(std::string_view trimmedTranscript, const std::optional<DictationResult>& savedRow);

} // namespace tolvane::transcriptTruncation
