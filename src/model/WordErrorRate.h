#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The words of a text as the word error rate counts them: lower-cased (locale-free),
// then the maximal runs of characters that are letters, numbers or "_". Punctuation,
// apostrophes, symbols and spaces all separate words.
std::vector<std::string> normalizedWords(std::string_view text);

// Word error rate of `hypothesis` (the transcript) against `reference` (what was read):
// substitutions, deletions and insertions over the number of reference words. It can
// exceed 1 when the transcript adds words. A reference without words gives 0 against a
// transcript without words and 1 otherwise.
double wordEditDistance(std::string_view reference, std::string_view hypothesis);

} // namespace tolvane
