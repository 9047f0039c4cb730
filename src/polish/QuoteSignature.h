#pragma once

#include <string>

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"

// What the speaker put in double quotation marks is someone's exact wording.
namespace tolvane::validator {

// The normal form of every quoted passage, counted.
CountMap quoteSignature(const icu::UnicodeString& text);
// Quotes straightened, white space and outer sentence punctuation trimmed, a capital first
// letter lowered; everything else kept exactly.
std::string normalizeQuotedText(const icu::UnicodeString& passage);

} // namespace tolvane::validator
