#pragma once

#include <vector>

#include <unicode/unistr.h>

#include "base/Regex.h"

// The quantities of a text, read by hand: exactly the matches, left to right, that ICU's findAll
// gives for quantityPattern. A dense text holds thousands of numbers, and a round trip into the
// pattern engine for each cost more than the rest of reading them. The reader decides every place
// whose characters are plain ASCII, and the digits, signs and the character before a number in
// any script; where the case folding of "(?i)" or white space outside ASCII could bear on a
// suffix or unit (the long s, the "st" ligature, a no-break space before "%"), it asks the pattern
// at that place.
namespace tolvane::validator {

std::vector<Utf16Range> quantityMatches(const icu::UnicodeString& text);

} // namespace tolvane::validator
