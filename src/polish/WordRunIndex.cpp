#include "polish/WordRunIndex.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/ValidatorTokens.h"

namespace tolvane::validator {

namespace {

constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

std::uint64_t mixed(std::uint64_t hash, char16_t unit) {
    return (hash ^ unit) * fnvPrime;
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The key of text[start, end) by ICU's full case folding, which is what a case-insensitive
// pattern compares.
std::uint64_t foldedKey(const icu::UnicodeString& text, int32_t start, int32_t end) {
    icu::UnicodeString folded(text, start, end - start);
    folded.foldCase();
    std::uint64_t hash = fnvOffset;
    for (int32_t at = 0; at < folded.length(); ++at)
        hash = mixed(hash, folded.charAt(at));
    return hash;
}

} // namespace

WordRunIndex::WordRunIndex(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    const auto runGoesOnAt = [&](int32_t at) {
        const char16_t unit = units[at];
        if (unit < 0x80)
            return isAsciiLetterOrDigit(unit);
        return isLetterOrNumber(text.char32At(at));
    };
    // A run and the character that ends it take two units at least.
    runs_.reserve(static_cast<std::size_t>(length / 2 + 1));
    int32_t at = 0;
    while (at < length) {
        if (!runGoesOnAt(at)) {
            at = afterCodePoint(text, at);
            continue;
        }
        const int32_t start = at;
        // ASCII letters and digits are hashed as they are passed; a run with anything else is
        // folded whole once it ends.
        std::uint64_t hash = fnvOffset;
        bool ascii = true;
        while (at < length && runGoesOnAt(at)) {
            char16_t unit = units[at];
            if (unit >= 0x80) {
                ascii = false;
                at = afterCodePoint(text, at);
                continue;
            }
            if (unit >= u'A' && unit <= u'Z')
                unit = static_cast<char16_t>(unit - u'A' + u'a');
            hash = mixed(hash, unit);
            ++at;
        }
        runs_.emplace_back(ascii ? hash : foldedKey(text, start, at), start);
    }
    std::size_t bucketCount = 16;
    while (bucketCount < runs_.size() * 2)
        bucketCount *= 2;
    buckets_.assign(bucketCount, -1);
    next_.assign(runs_.size(), -1);
    // Linked from the last run to the first, so every chain starts with its earliest run.
    for (std::size_t run = runs_.size(); run-- > 0;) {
        int32_t& head = buckets_[runs_[run].first & (bucketCount - 1)];
        next_[run] = head;
        head = static_cast<int32_t>(run);
    }
}

std::uint64_t WordRunIndex::keyOf(std::u16string_view foldedWord) {
    std::uint64_t hash = fnvOffset;
    for (const char16_t unit : foldedWord)
        hash = mixed(hash, unit);
    return hash;
}

std::optional<std::uint64_t> WordRunIndex::openingKey(std::string_view phrase) {
    // Only an ASCII opening word: every character that case-folds into ASCII letters is itself a
    // letter, so such a word can only stand as a whole run. Elsewhere a combining mark may fold
    // into a letter, and the phrase is searched everywhere instead.
    const icu::UnicodeString unicode = text::toUnicode(phrase);
    std::u16string word;
    for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
        const UChar32 c = unicode.char32At(at);
        if (!isLetterOrNumber(c))
            break;
        if (c >= 0x80)
            return std::nullopt;
        word += static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    }
    if (word.empty())
        return std::nullopt;
    return keyOf(word);
}

std::vector<int32_t> WordRunIndex::startsOf(std::uint64_t key) const {
    std::vector<int32_t> starts;
    for (int32_t run = buckets_[key & (buckets_.size() - 1)]; run >= 0;
         run = next_[static_cast<std::size_t>(run)])
        if (runs_[static_cast<std::size_t>(run)].first == key)
            starts.push_back(runs_[static_cast<std::size_t>(run)].second);
    return starts;
}

std::vector<int32_t> WordRunIndex::startsOfAny(const std::vector<std::uint64_t>& keys) const {
    std::vector<int32_t> starts;
    for (const std::uint64_t key : keys) {
        const std::vector<int32_t> some = startsOf(key);
        starts.insert(starts.end(), some.begin(), some.end());
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

} // namespace tolvane::validator
