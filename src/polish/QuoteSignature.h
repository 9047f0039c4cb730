#pragma once

#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"

// What the speaker put in double quotation marks is someone's exact wording.
namespace tolvane::validator {

// Where each passage in quotation marks stands (the marks left out), left to right: exactly the
// group the quoted-text pattern (?:"([^"]+)"|“([^”]+)”) captures in each of its matches, found in
// one pass. The pattern itself reads to the end of the text after every opening curly quote that
// never closes, the square of the text's length.
std::vector<Utf16Range> quotedPassages(const icu::UnicodeString& text);
// The normal form of every quoted passage, counted.
CountMap quoteSignature(const icu::UnicodeString& text);
// Quotes straightened, white space and outer sentence punctuation trimmed, a capital first
// letter lowered; everything else kept exactly.
std::string normalizeQuotedText(const icu::UnicodeString& passage);

} // namespace tolvane::validator
