/*
 * Swaps learned phrases into a transcript and picks replacement texts as recognition hints.
 * Applying runs in phases that depend on their order: filter and sort the rules, match them
 * against the unchanged input while marking claimed code units, give up if a pattern ran out of
 * time, then splice from the end backwards. Matches are held as offsets into that input, so
 * nothing may be replaced before matching is done. Context checks gather words outward from a
 * match and compare them in the same folded form as the stored tokens.
 */
#include "polish/PersonalizationEngine.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/Text.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

namespace {

// One accepted match waiting to be applied.
struct PendingReplacement {
    // Offsets count UTF-16 units of the input before any replacement.
    Utf16Range range;
    std::size_t rule = 0; // index into the rules in the order they were tried
};

// The view must not be empty: U8_NEXT reads one byte before it compares the offset with the
// length.
UChar32 firstScalar(std::string_view utf8) {
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(utf8.data(), at, static_cast<int32_t>(utf8.size()), c);
    return c;
}

// The numeric type covers more than the decimal digits, so characters such as "½" and "²" count as
// numbers too.
bool isLetterOrNumber(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Case and diacritics folded, then only the characters `keep` accepts, judged by their
// first scalar. Case folding ignores the user's locale, like every comparison form.
template <typename Keep> std::string foldedAndFiltered(std::string_view token, Keep keep) {
    std::string result;
    text::forEachGrapheme(text::diacriticFolded(text::caseFolded(token)), [&](std::string_view character) {
        // The first scalar decides for the whole grapheme, so marks attached to a kept letter stay
        // with it.
        if (keep(firstScalar(character)))
            result.append(character);
        return true;
    });
    return result;
}

// Offsets at or beyond either end count as boundaries, and returning early for them keeps charAt
// inside the text. With a surrogate pair at units 3 and 4, offset 4 is refused while 3 and 5 pass.
bool onCodePointBoundary(const icu::UnicodeString& text, int32_t offset) {
    return offset <= 0 || offset >= text.length() ||
           !(U16_IS_TRAIL(text.charAt(offset)) && U16_IS_LEAD(text.charAt(offset - 1)));
}

bool isWhiteSpaceAt(const icu::UnicodeString& text, int32_t offset) {
    return u_isUWhiteSpace(text.char32At(offset));
}

// Gives one entry for each token, so the size of the result tells the caller how many words to
// collect from the text.
std::vector<std::string> normalizedTokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> result;
    result.reserve(tokens.size());
    for (const auto& token : tokens)
        result.push_back(PersonalizationEngine::normalizedContextToken(token));
    return result;
}

// The last `count` words before `end` that normalise to something, nearest last; fewer when
// the text runs out first.
std::vector<std::string> wordsBefore(const icu::UnicodeString& text, int32_t end, std::size_t count) {
    std::vector<std::string> words;
    while (words.size() < count && end > 0) {
        // Stepping by code point keeps a surrogate pair whole when a word is cut out.
        while (end > 0 && isWhiteSpaceAt(text, text.moveIndex32(end, -1)))
            end = text.moveIndex32(end, -1);
        int32_t start = end;
        while (start > 0 && !isWhiteSpaceAt(text, text.moveIndex32(start, -1)))
            start = text.moveIndex32(start, -1);
        if (start == end)
            break;
        // The piece touching the match may be bare punctuation. In `the "Jon`, with the match at
        // Jon, the quotation mark folds to nothing and is passed over, so the nearest word is
        // "the".
        std::string word = PersonalizationEngine::normalizedContextToken(
            text::toUtf8(icu::UnicodeString(text, start, end - start)));
        if (!word.empty())
            words.insert(words.begin(), std::move(word));
        // Moves on even when the word was dropped; otherwise the loop would read the same piece
        // again without end.
        end = start;
    }
    return words;
}

// The first `count` words from `start` on that normalise to something, nearest first.
std::vector<std::string> wordsAfter(const icu::UnicodeString& text, int32_t start, std::size_t count) {
    std::vector<std::string> words;
    while (words.size() < count && start < text.length()) {
        while (start < text.length() && isWhiteSpaceAt(text, start))
            start = text.moveIndex32(start, 1);
        int32_t end = start;
        while (end < text.length() && !isWhiteSpaceAt(text, end))
            end = text.moveIndex32(end, 1);
        if (start == end)
            break;
        // As on the left, punctuation alone uses up none of `count`: after Jon in "Jon, said", the
        // comma is dropped and "said" is the first word.
        std::string word = PersonalizationEngine::normalizedContextToken(
            text::toUtf8(icu::UnicodeString(text, start, end - start)));
        if (!word.empty())
            words.push_back(std::move(word));
        start = end;
    }
    return words;
}

// Order matters, and two empty lists are equal, so a side without context tokens asks nothing of
// the text.
bool sameTokens(const std::vector<std::string>& words, const std::vector<std::string>& tokens) {
    return std::equal(
        words.begin(), words.end(), tokens.begin(), tokens.end(),
        [](const std::string& a, const std::string& b) { return text::canonicallyEqual(a, b); });
}

} // namespace

std::string PersonalizationEngine::normalizedContextToken(std::string_view token) {
    // Keeping the apostrophe holds "we're" and "were" apart as context.
    return foldedAndFiltered(token, [](UChar32 c) { return c == u'\'' || isLetterOrNumber(c); });
}

std::string PersonalizationEngine::learningKey(std::string_view text) {
    // Here "we're" and "were" both give "were", so an edit of punctuation, case or accents alone
    // leaves the key unchanged.
    return foldedAndFiltered(text, isLetterOrNumber);
}

std::vector<LearnedCorrectionRule>
PersonalizationEngine::learnedRulesForTarget(const std::vector<LearnedCorrectionRule>& rules,
                                             const std::optional<std::string>& target) {
    std::vector<LearnedCorrectionRule> selected;
    std::copy_if(rules.begin(), rules.end(), std::back_inserter(selected),
                 [&](const LearnedCorrectionRule& rule) { return appliesTo(rule, target); });
    return selected;
}

AppliedLearnedCorrections
PersonalizationEngine::applyLearnedCorrections(std::string_view text,
                                               const std::vector<LearnedCorrectionRule>& rules,
                                               const std::optional<std::string>& target) {
    // The rules are only read here, so they are not copied: a user may have hundreds.
    struct Candidate {
        // Points into the caller's `rules`, which must outlive the candidate list; the length is
        // stored beside it so that sorting doesn't count graphemes again.
        const LearnedCorrectionRule* rule = nullptr;
        std::size_t sourceLength = 0;
    };
    std::vector<Candidate> ordered;
    ordered.reserve(rules.size());
    for (const auto& rule : rules)
        if (appliesTo(rule, target))
            ordered.push_back({&rule, text::graphemeCount(rule.source)});
    // "New York City" must be tried before "New York", or the shorter rule would take its words.
    // Rules equal in length and update time keep their input order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Candidate& a, const Candidate& b) {
        if (a.sourceLength != b.sourceLength)
            return a.sourceLength > b.sourceLength;
        return a.rule->updatedAt > b.rule->updatedAt;
    });

    // Every match is found in the text as it was passed in, so no replacement is searched again.
    const icu::UnicodeString input = text::toUnicode(text);
    // One flag per UTF-16 unit, the same unit as the match ranges.
    std::vector<bool> claimed(static_cast<std::size_t>(input.length()), false);
    std::vector<PendingReplacement> pending;
    const rule_engine::LiteralProbe probe(input);
    std::optional<rule_engine::AsciiWordIndex> wordIndex;
    if (probe.isExact())
        wordIndex.emplace(input);
    // Set up before the first pattern runs, since its verdict after the loop has to cover all of
    // the matching.
    const RegexTimeLimitWatch watch;
    for (std::size_t index = 0; index < ordered.size(); ++index) {
        const LearnedCorrectionRule& rule = *ordered[index].rule;
        // A match begins with the source's words, so where they are ASCII only the places they
        // stand are tried, as the dictionary pass does: most rules occur nowhere, and those are
        // not even compiled (a user may have thousands).
        std::optional<std::vector<int32_t>> starts = wordIndex ? wordIndex->startsOf(input, rule.source) : std::nullopt;
        // `starts` has three states: no value means the places are unknown and the whole text is
        // searched, an empty list means the source can't occur and the rule is skipped, and a
        // filled list limits where the pattern is tried.
        if (!starts) {
            const auto needle = rule_engine::asciiFirstWord(rule.source);
            starts = needle.empty() ? std::nullopt : probe.occurrences(input, needle);
        }
        if (starts && starts->empty())
            continue;
        const auto pattern = DeterministicCleanupEngine::exactPhraseRegex(rule.source);
        if (!pattern)
            continue;
        for (const RegexMatch& match :
             starts ? pattern->findAllStartingAt(input, *starts) : pattern->findAll(input)) {
            const Utf16Range range = match.range();
            // Context is read from the input, so a neighbouring replacement can't create or spoil
            // a fit. Testing it before claiming leaves the words free for a later rule when the
            // context doesn't fit.
            if (!contextMatches(rule.context, range, input))
                continue;
            const auto first = claimed.begin() + range.location;
            const auto last = first + range.length;
            // One shared unit is enough to drop the later match whole. Once "New York City" has
            // claimed units 0 to 12, a match of "York" at 4 to 7 is refused.
            if (std::find(first, last, true) != last)
                continue;
            std::fill(first, last, true);
            pending.push_back({range, index});
        }
    }

    // A rule whose pattern ran out of time read only part of the text: the step is left out.
    if (watch.exceeded()) {
        // Matches already found are dropped as well, including those of rules that finished, so
        // the result carries no rule IDs.
        rule_engine::reportTimeLimit("learned-correction");
        return AppliedLearnedCorrections{text::toUtf8(input), {}};
    }

    // From the end backwards, so the ranges still to apply keep their offsets.
    std::sort(pending.begin(), pending.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        // Claimed ranges don't overlap, so the start alone settles the order.
        return a.range.location > b.range.location;
    });
    icu::UnicodeString working = input;
    std::vector<bool> replaced(ordered.size(), false);
    for (const PendingReplacement& replacement : pending) {
        const Utf16Range range = replacement.range;
        // Replacing a range that cuts a surrogate pair would leave half a character behind. A
        // range skipped here doesn't mark its rule as applied.
        if (range.location < 0 || range.length < 0 || range.end() > working.length() ||
            !onCodePointBoundary(working, range.location) || !onCodePointBoundary(working, range.end()))
            continue;
        working.replace(range.location, range.length,
                        text::toUnicode(ordered[replacement.rule].rule->replacement));
        replaced[replacement.rule] = true;
    }

    AppliedLearnedCorrections result{text::toUtf8(working), {}};
    // Walking the rules rather than the replacements lists a rule once however often it matched,
    // and in tried order instead of text order.
    for (std::size_t index = 0; index < ordered.size(); ++index)
        if (replaced[index])
            result.appliedRuleIDs.push_back(ordered[index].rule->id);
    return result;
}

std::vector<std::string>
PersonalizationEngine::rulesForApplication(const std::vector<LearnedCorrectionRule>& rules,
                                           const std::optional<std::string>& target) {
    std::vector<LearnedCorrectionRule> hints;
    // The loop runs over a temporary list of copies, so moving rules out of it leaves the caller's
    // rules intact.
    for (auto& rule : learnedRulesForTarget(rules, target)) {
        const bool spoken = rule.category == LearnedCorrectionCategory::speechRecognition ||
                            rule.category == LearnedCorrectionCategory::vocabulary;
        if (spoken && rule.origin == LearnedCorrectionOrigin::manual)
            hints.push_back(std::move(rule));
    }
    // Later keys only break ties: three confirmations come before two, whatever the confidence.
    std::stable_sort(hints.begin(), hints.end(),
                     [](const LearnedCorrectionRule& a, const LearnedCorrectionRule& b) {
                         if (a.confirmationCount != b.confirmationCount)
                             return a.confirmationCount > b.confirmationCount;
                         if (a.confidence != b.confidence)
                             return a.confidence > b.confidence;
                         return a.updatedAt > b.updatedAt;
                     });
    std::vector<std::string> result;
    // A replacement of exactly 80 characters still passes; longer or empty ones are left out, not
    // shortened.
    for (const auto& rule : hints)
        if (!rule.replacement.empty() && text::graphemeCount(rule.replacement) <= 80)
            result.push_back(rule.replacement);
    return result;
}

bool PersonalizationEngine::contextMatches(const std::optional<LearnedCorrectionContext>& context,
                                           Utf16Range range, const icu::UnicodeString& text) {
    // A rule without context tokens fits wherever its source occurs.
    if (!context || (context->leftTokens.empty() && context->rightTokens.empty()))
        return true;
    // The length is limited to what remains after the location: in a text of 10 units, location 8
    // with length 5 ends at 10.
    const int32_t location = std::clamp(range.location, 0, text.length());
    const int32_t end = location + std::clamp(range.length, 0, text.length() - location);

    // The number of stored tokens sets how far to look, so a single left token is compared with
    // the nearest word only.
    const std::vector<std::string> left = normalizedTokens(context->leftTokens);
    const std::vector<std::string> right = normalizedTokens(context->rightTokens);
    // A side with too few words fails, since the lists then differ in length.
    return sameTokens(wordsBefore(text, location, left.size()), left) &&
           sameTokens(wordsAfter(text, end, right.size()), right);
}

} // namespace tolvane
