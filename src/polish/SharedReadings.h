#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

#include "polish/ValidatorTokens.h"
#include "polish/WordRunIndex.h"

// One validation reads a dozen texts (each side as written, folded, hedge-normalised, without its
// framing talk, …) and a dozen checks read each of them word by word. While a SharedReadings
// lives on a thread, every whole-text reading below is made once per distinct text and handed to
// every check that asks for it, so a long or dense dictation is split into words once, not once
// per check. Without one, each call reads its text afresh: the results are the same either way.
namespace tolvane::validator {

class SharedReadings {
public:
    SharedReadings();
    ~SharedReadings();
    SharedReadings(const SharedReadings&) = delete;
    SharedReadings& operator=(const SharedReadings&) = delete;

    struct Store;

private:
    std::unique_ptr<Store> store_;
    Store* outer_;
};

// wordTokens(text).
std::shared_ptr<const std::vector<WordToken>> sharedWordTokens(const icu::UnicodeString& text);
// WordRunIndex(text).
std::shared_ptr<const WordRunIndex> sharedWordRunIndex(const icu::UnicodeString& text);
// markerMatches(relationshipPhraseLists(), text).
std::shared_ptr<const std::vector<MarkerMatch>> sharedRelationshipMatches(const icu::UnicodeString& text);
// replaceTechnicalTokens(text).
std::shared_ptr<const TechnicalReplacement> sharedTechnicalReplacement(const icu::UnicodeString& text);
// properNameOccurrences(text).
std::shared_ptr<const std::vector<WordToken>> sharedProperNames(const icu::UnicodeString& text);
// withoutSpeechFraming(text): the numeric, negation, hedge and attribution checks all read each side
// without its framing talk, and removing it walks the whole text with patterns.
std::shared_ptr<const icu::UnicodeString> sharedWithoutSpeechFraming(const icu::UnicodeString& text);

// TextNormalization::comparisonFold(word) for one word: the full fold costs far more than a lookup,
// and the words of a text repeat, so each distinct word is folded once per validation.
std::string sharedWordFold(std::string_view word);

// The text under ICU's full case folding, what a case-insensitive pattern compares.
std::shared_ptr<const icu::UnicodeString> sharedCaseFolded(const icu::UnicodeString& text);
// That case fold a byte per unit: ASCII as it is, every other unit as 0xFF, so an ASCII word occurs
// in it exactly where it occurs in the fold.
std::shared_ptr<const std::string> sharedNarrowCaseFolded(const icu::UnicodeString& text);

} // namespace tolvane::validator
