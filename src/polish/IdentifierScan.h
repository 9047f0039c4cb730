#pragma once

#include <vector>

#include <unicode/unistr.h>

#include "base/Regex.h"

// Finders for four of the literal signature's identifier shapes, written by hand. Three of their
// patterns backtrack without bound on outside text: a run of underscores before an accented
// letter took seconds per character added, one huge token of letters the square of its length.
// The dotted one is linear, but a dense text holds thousands of its matches, each a round trip
// into the pattern engine. Each returns, left to right, exactly the matches ICU's findAll gives
// for its pattern, in one pass over the text:
// - e-mail address: (?i)\b[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b
// - snake case:     \b[A-Za-z_][A-Za-z0-9_]*(?:_[A-Za-z0-9_]+)+\b
// - camel case:     \b[A-Za-z]*[a-z][A-Z][A-Za-z0-9]*\b
// - dotted:         \b[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+\b
namespace tolvane::validator {

std::vector<Utf16Range> emailAddressMatches(const icu::UnicodeString& text);
std::vector<Utf16Range> snakeCaseMatches(const icu::UnicodeString& text);
std::vector<Utf16Range> camelCaseMatches(const icu::UnicodeString& text);
std::vector<Utf16Range> dottedIdentifierMatches(const icu::UnicodeString& text);

} // namespace tolvane::validator
