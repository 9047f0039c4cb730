#pragma once

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"

// Links, e-mail addresses, paths, code identifiers, version numbers and names must come out of
// an edit exactly as they went in.
namespace tolvane::validator {

// The "technical:" keys of the technical tokens and the folded identifiers, counted.
CountMap literalSignature(const icu::UnicodeString& text);
// Folded proper-name occurrences, counted; the validator reads only the keys.
CountMap properNameCounts(const icu::UnicodeString& text);

} // namespace tolvane::validator
