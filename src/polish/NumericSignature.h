#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"

// Quantities, dates, times, prices, percentages and ordinals, each in one written form, so an
// edit may tidy how a number is written but not what it is or what it counts.
namespace tolvane::validator {

// Normalised quantities, "ordinal:" + digits and "word:" + scale word, counted.
CountMap numericSignature(const icu::UnicodeString& text);
// The same keys, each followed by "|" and the content word the number is bound to.
CountMap numericBindingSignature(const icu::UnicodeString& text);
// Both signatures at once, for a caller that compares both: the work they share is done once.
struct NumericSignatures {
    CountMap numbers;
    CountMap bindings;
};
NumericSignatures numericSignatures(const icu::UnicodeString& text);
// Each key cut before its first "|"; counts of keys that become equal are added.
CountMap stripBindings(const CountMap& bindings);

// Spoken number words to digits, one word at a time ("twenty five" → "20 5").
icu::UnicodeString replaceSpokenNumbers(const icu::UnicodeString& text);
// Whether a spoken "one" counts: it must come before a content word in its sentence.
bool spokenOneIsNumber(const icu::UnicodeString& text, Utf16Range range);
// "5 dollars" → "$5", "25 percent" → "25%", "7 P.M." → "7pm", "21st" → "ordinal:21".
std::string normalizeQuantity(std::string_view matchedText);
// The digits of an ordinal word that qualifies the word after it ("the second meeting").
std::optional<std::string> ordinalWordValue(std::size_t tokenIndex, const std::vector<WordToken>& tokens,
                                            const icu::UnicodeString& text);

} // namespace tolvane::validator
