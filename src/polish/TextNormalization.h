#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "base/Regex.h"

namespace tolvane {

// One row of the contraction table: the contraction as a whole word of folded text, and
// the replacement template that spells it out.
struct ContractionExpansion {
    Regex regex;
    icu::UnicodeString expanded;
};

// The forms the polish engine compares texts in. Nothing here changes what reaches the
// user's document; it only produces comparison forms and counts. Every operation is pure
// and safe to call from any thread at once.
class TextNormalization {
public:
    TextNormalization() = delete;

    // Case, diacritics and character width folded, curly quotes made straight, every run of
    // whitespace made one space, both ends trimmed. Case folding ignores the user's locale,
    // so a Turkish or Azerbaijani locale cannot make "I think" miss English word lists.
    static std::string comparisonFold(std::string_view text);
    static std::string comparisonFold(const char* text) { return comparisonFold(std::string_view(text)); }
    static icu::UnicodeString comparisonFold(const icu::UnicodeString& text);

    // Non-overlapping whole-phrase matches of the folded phrase in the folded text, with any
    // run of whitespace between its words; 0 for a phrase that folds to nothing.
    static int phraseOccurrenceCount(std::string_view phrase, std::string_view text);
    static int phraseOccurrenceCount(const char* phrase, const char* text) {
        return phraseOccurrenceCount(std::string_view(phrase), std::string_view(text));
    }
    static int phraseOccurrenceCount(const icu::UnicodeString& phrase, const icu::UnicodeString& text);

    // Forty English contractions, in the order they are applied to folded text: each row
    // replaces every match in the result of the row before it. Built once, never changed.
    static const std::vector<ContractionExpansion>& contractionExpansions();

    // The comparison fold with every contraction expanded: the form the validator's meaning
    // checks read.
    static icu::UnicodeString foldedAndExpanded(std::string_view text);
    // The same, for a text already folded with comparisonFold.
    static icu::UnicodeString expandedFromFolded(icu::UnicodeString folded);
};

} // namespace tolvane
