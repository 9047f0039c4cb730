/*
 * Decides whether a new transcript has lost words that an already saved row holds. Both texts are
 * folded and split into words the same way, then compared by word count, by shared words
 * regardless of order, and by words matched in order. Failing one of the three is enough to count
 * as truncated.
 */
#include "dictation/TranscriptTruncation.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/Text.h"
#include "polish/TextNormalization.h"

namespace tolvane::transcriptTruncation {

namespace {

constexpr double minimumBagOverlap = 0.6;
constexpr double minimumOrderedOverlap = 0.5;

bool isWordCharacter(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

std::vector<std::string> comparisonWords(std::string_view value) {
    const icu::UnicodeString folded = TextNormalization::comparisonFold(text::toUnicode(value));
    std::vector<std::string> words;
    icu::UnicodeString current;
    const auto flush = [&] {
        if (!current.isEmpty())
            words.push_back(text::toUtf8(current));
        current.remove();
    };
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        if (isWordCharacter(c))
            current.append(c);
        else
            flush();
        // Steps by whole code point, so a surrogate pair is never read as two characters.
        i = folded.moveIndex32(i, 1);
    }
    // The last word has no separator after it to flush it.
    flush();
    return words;
}

// Greedy: each reference word takes its earliest unused position at or after `next`. For reference
// "a b c" and recovered "c a b", a and b match at 1 and 2, then c finds nothing from 3 on, giving
// 2.
std::size_t orderedMatchCount(const std::vector<std::string>& reference, const std::vector<std::string>& recovered) {
    std::unordered_map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < recovered.size(); ++i)
        positions[recovered[i]].push_back(i);
    std::size_t next = 0;
    std::size_t matches = 0;
    for (const auto& word : reference) {
        const auto found = positions.find(word);
        if (found == positions.end())
            continue;
        const auto& list = found->second;
        // Positions were pushed in rising index order, which the binary search needs.
        const auto at = std::lower_bound(list.begin(), list.end(), next);
        if (at == list.end())
            continue;
        ++matches;
        next = *at + 1;
    }
    return matches;
}

bool isTruncated(std::string_view trimmedTranscript, const std::optional<DictationResult>& savedRow) {
    if (!savedRow)
        return false;
    auto rawWords = comparisonWords(savedRow->rawText);
    auto finalWords = comparisonWords(savedRow->finalText);
    // Also keeps `length` below from being zero.
    if (rawWords.empty() && finalWords.empty())
        return false;
    // The longer list is the reference; the raw text's wins a tie.
    const auto& reference = finalWords.size() > rawWords.size() ? finalWords : rawWords;
    const auto recovered = comparisonWords(trimmedTranscript);
    // Even one word fewer counts as truncated, whatever the overlap.
    if (recovered.size() < reference.size())
        return true;

    std::unordered_map<std::string, std::size_t> available;
    for (const auto& word : recovered)
        ++available[word];
    std::size_t bagOverlap = 0;
    for (const auto& word : reference) {
        // Each recovered copy counts once, so a repeated word cannot cover several reference
        // words.
        auto found = available.find(word);
        if (found != available.end() && found->second > 0) {
            --found->second;
            ++bagOverlap;
        }
    }
    const auto length = static_cast<double>(reference.size());
    // With 10 reference words, 6 shared and 5 in order pass; 5 shared or 4 in order do not.
    return static_cast<double>(bagOverlap) / length < minimumBagOverlap ||
           static_cast<double>(orderedMatchCount(reference, recovered)) / length < minimumOrderedOverlap;
}

} // namespace tolvane::transcriptTruncation
