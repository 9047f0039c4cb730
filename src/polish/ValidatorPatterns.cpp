#include "polish/ValidatorTables.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <unicode/utf16.h>

#include "base/Text.h"
#include "polish/AsciiUnits.h"
#include "polish/SharedReadings.h"
#include "polish/ValidatorTokens.h"
#include "polish/WordRunIndex.h"

// The validator's regular expressions and the phrase-pattern cache; the word lists are in
// ValidatorTables.cpp.
namespace tolvane::validator {

namespace {

// Every marker list whose phrases the cache compiles, in the order the tables give them.
std::vector<const PhraseList*> markerListsForCache() {
    std::vector<const PhraseList*> lists{&negationPhrases()};
    for (const PhraseList& family : qualifierFamilies())
        lists.push_back(&family);
    lists.push_back(&hedgeMarkers());
    lists.push_back(&evaluativeMarkers());
    for (const PhraseList& family : attributionFamilies())
        lists.push_back(&family);
    for (const PhraseList& row : relationshipPhraseLists())
        lists.push_back(&row);
    // The scope markers are a subset of the negation phrases; listed for completeness.
    lists.push_back(&negationMarkers());
    return lists;
}

} // namespace

// --- Patterns -------------------------------------------------------------------------------

#define TOLVANE_VALIDATOR_PATTERN(name, literal)                                                             \
    const Regex& name() {                                                                                    \
        static const Regex compiled(literal);                                                                \
        return compiled;                                                                                     \
    }

TOLVANE_VALIDATOR_PATTERN(
    correctionRestartPattern,
    R"re((?i)(?<![\p{L}\p{N}])no(?:t)?\s+[^.!?;]{1,60}?[,;:—–-]\s*(?:actually\s*[,;:—–-]?\s*)?(?=(?:just|only)\s+(?:the|a|an|this|that|these|those|my|our|your|their|his|her|its|first|second|third|fourth|fifth|last|next|one|two|three|four|five|six|seven|eight|nine|ten|\p{N})(?![\p{L}\p{N}])))re")

TOLVANE_VALIDATOR_PATTERN(
    uncertaintyPhrasePattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:(?:i(?:\s+am|['’]m)\s+)?not\s+(?:(?:entirely|totally|completely|fully|quite|really|exactly)\s+)?(?:sure|certain|convinced|confident)|(?:i|we)\s+do\s+not\s+know(?=\s*(?:[,.!?;:]|$))|maybe\s+not(?=\s*(?:[,.!?;:]|$))))re")

TOLVANE_VALIDATOR_PATTERN(
    correctionNoPattern,
    R"re((?i)(?:^|(?<=[,;:.!?—–-]))\s*\bno\b\s*,\s*(?=(?:sorry|wait|actually|rather|scratch|hold on|i mean)\b))re")

TOLVANE_VALIDATOR_PATTERN(
    politeWishPattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:it\s+)?would\s+be\s+(?:great|helpful|nice|good|ideal)\s+if\s+(?:i|we|you|they|it)\s+could\s+)re")

TOLVANE_VALIDATOR_PATTERN(politeRequestPattern,
                          R"re((?i)(^|[.!?;,:\n]\s*)(?:could|will)\s+you\s+(?!(?:be|have)\b))re")

TOLVANE_VALIDATOR_PATTERN(
    toSayFramingPattern,
    R"re((?i)(^|[.!?;,])\s*((?:because|since|so|and|but|although|though|however|which is why|if|unless|when|while)\s+)?[^.!?;,]{1,80}\bto(?:\s+(?:say|tell|mention|ask|add|note|explain|suggest))?\s*,\s*(?=(?:i|we|you|he|she|they|it|let's|let’s|lets|the|this|that|there|here)(?![\p{L}\p{N}])))re")

TOLVANE_VALIDATOR_PATTERN(
    tryingToSayFramingPattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:what\s+)?(?:i(?:\s+am|['’]m)?|we(?:\s+are|['’]re)?)\s+(?:(?:(?:basically|actually|just|really)\s+)?(?:trying\s+to\s+(?:say|tell)|saying)|(?:was|were)\s+(?:just\s+)?going\s+to\s+say)(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(
    notSurePattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:(?:i\s+am|i['’]m|we\s+are|we['’]re)\s+)?not\s+(?:(?:entirely|totally|completely|fully|quite|really|exactly)\s+)?(?:sure|certain|convinced|confident)(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(
    probablyShouldPattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:probably\s+needs?\s+to|should\s+probably|probably\s+should)(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(
    retractedProbablyPattern,
    R"re((?is)(?<![\p{L}\p{N}])probably(?=[^.!?]{0,160}[.!?]\s*(?:actually\s*,?\s*)?not\s+probably(?![\p{L}\p{N}])))re")

TOLVANE_VALIDATOR_PATTERN(notProbablyPattern, R"re((?i)(?<![\p{L}\p{N}])not\s+probably(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(
    uncertaintyPattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:not\s+(?:(?:entirely|totally|completely|fully|quite|really|exactly)\s+)?(?:sure|certain|convinced|confident)|maybe|uncertain|unsure)(?![\p{L}\p{N}]))re")

// A run of digits is written [\p{Nd}]+, the same characters as \d+: ICU steps through a bracketed
// set's run in place, but saves a backtracking state for each digit of a \d+ run, which made a
// 48,000-digit run grow its stack to a megabyte.
TOLVANE_VALIDATOR_PATTERN(
    quantityPattern,
    R"re((?i)(?<![\p{L}\p{N}])(?:[$€£]\s*)?[+-]?(?:\d{1,3}(?:,\d{3})+|[\p{Nd}]+)(?:\.[\p{Nd}]+)?(?:st|nd|rd|th)?(?:\s?(?:%|percent|seconds?|minutes?|hours?|days?|weeks?|months?|years?|a\.?\s*m\.?|p\.?\s*m\.?|dollars?|euros?|pounds?))?)re")

TOLVANE_VALIDATOR_PATTERN(quotedTextPattern, R"re((?:\"([^\"]+)\"|“([^”]+)”))re")

TOLVANE_VALIDATOR_PATTERN(
    dottedNamePattern,
    R"re((?i)(?<![\p{L}\p{N}@/.])[\p{L}\p{N}]+(?:\.[\p{L}\p{N}]+){2,}(?![\p{L}\p{N}]|\.[\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(dottedNumberPattern, R"re((?<![\p{L}\p{N}.])\d+(?:\.\d+)+(?![\p{L}\p{N}]|\.\d))re")

TOLVANE_VALIDATOR_PATTERN(
    spokenDottedPattern,
    R"re((?i)(?<![\p{L}\p{N}])[\p{L}\p{N}]+(?:\s+dot\s+[\p{L}\p{N}]+){2,}(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(properNamePattern,
                          R"re((?<![\p{L}\p{N}])(?:[A-Z]{2,}|[A-Z][a-z]{1,})(?![\p{L}\p{N}]))re")

TOLVANE_VALIDATOR_PATTERN(wordPattern, R"re([\p{L}\p{N}]+(?:['’][\p{L}\p{N}]+)?)re")

#undef TOLVANE_VALIDATOR_PATTERN

namespace {

bool isFrameMark(char16_t unit) {
    return unit == u'.' || unit == u'!' || unit == u'?' || unit == u';' || unit == u',';
}

// Whether "\bto" may end at `end`, with at least one character of the clause (which begins at
// `from`) before it. A character outside ASCII there may fold to a letter, or be one, so it may.
bool mayEndWithTo(const char16_t* units, int32_t from, int32_t end) {
    if (end - from < 3)
        return false;
    const char16_t before = units[end - 3];
    if (before >= 0x80 || units[end - 2] >= 0x80 || units[end - 1] >= 0x80)
        return true;
    return (units[end - 2] | 0x20) == u't' && (units[end - 1] | 0x20) == u'o' &&
           !isAsciiWordCharacter(before);
}

// Whether the words before the comma at `comma` (back to `from`) may end a frame: "to", or "to"
// and a verb of saying. A character outside ASCII among them may fold to anything, so it may.
bool mayEndFrame(const char16_t* units, int32_t from, int32_t comma) {
    static const std::set<std::string, std::less<>> sayingVerbs{"say",  "tell", "mention", "ask",
                                                                 "add",  "note", "explain", "suggest"};
    int32_t at = comma;
    while (at > from && isAsciiWhiteSpace(units[at - 1]))
        --at;
    if (mayEndWithTo(units, from, at))
        return true;
    int32_t wordStart = at;
    while (wordStart > from && isAsciiLetter(units[wordStart - 1]))
        --wordStart;
    if (wordStart > from && units[wordStart - 1] >= 0x80)
        return true;
    if (!sayingVerbs.contains(asciiLowered(units, Utf16Range{wordStart, at - wordStart})))
        return false;
    int32_t before = wordStart;
    while (before > from && isAsciiWhiteSpace(units[before - 1]))
        --before;
    return before < wordStart && mayEndWithTo(units, from, before);
}

// Whether the words after the comma before `at` may be those a frame leads into. A character
// outside ASCII there may fold to one of them, and after one an apostrophe may follow ("let's",
// "it's"), so those may.
bool mayFollowFrame(const char16_t* units, int32_t length, int32_t at) {
    static const std::set<std::string, std::less<>> leads{"i",  "we",   "you",  "he",   "she",   "they", "it",
                                                          "lets", "the", "this", "that", "there", "here"};
    while (at < length && isAsciiWhiteSpace(units[at]))
        ++at;
    int32_t end = at;
    while (end < length && isAsciiLetterOrDigit(units[end]))
        ++end;
    if (end < length && (units[end] >= 0x80 || units[end] == u'\''))
        return true;
    if (at < length && units[at] >= 0x80)
        return true;
    return leads.contains(asciiLowered(units, Utf16Range{at, end - at}));
}

// Where toSayFramingPattern may match: the text's start or a mark whose clause runs to a comma
// that a frame's ending comes just before, with a word a frame leads into after it. The pattern
// backtracks through the clause at every place it is tried, and a dense text has thousands of
// marks; at the places left out it cannot match.
std::vector<int32_t> frameStarts(const icu::UnicodeString& text) {
    std::vector<int32_t> starts;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    for (const int32_t start : startsAtMarks(text, u".!?;,")) {
        const int32_t from = start < length && isFrameMark(units[start]) ? start + 1 : start;
        int32_t comma = from;
        while (comma < length && !isFrameMark(units[comma]))
            ++comma;
        if (comma < length && units[comma] == u',' && mayEndFrame(units, from, comma) &&
            mayFollowFrame(units, length, comma + 1))
            starts.push_back(start);
    }
    return starts;
}

} // namespace

icu::UnicodeString withoutSpeechFraming(const icu::UnicodeString& text) {
    // A frame ends in "to", maybe a verb of saying, and a comma. The full pattern backtracks
    // through up to 80 characters after every punctuation mark, so it runs only where that
    // ending occurs at all, and there only at the marks where it may match.
    static const Regex frameEnding(
        R"re((?i)to(?:\s+(?:say|tell|mention|ask|add|note|explain|suggest))?\s*,)re");
    const bool mayBeFramed = text.indexOf(u',') >= 0 && probeFinds(frameEnding, text, {u"to"});
    const icu::UnicodeString unframed =
        mayBeFramed ? toSayFramingPattern().replaceAllStartingAt(text, frameStarts(text), icu::UnicodeString(u"$1$2 "))
                    : text;
    // "trying to say", "saying", "going to say" and "trying to tell" all hold a "say" or a "tell".
    static const Regex say("(?i)say");
    static const Regex tell("(?i)tell");
    if (!probeFinds(say, unframed, {u"say"}) && !probeFinds(tell, unframed, {u"tell"}))
        return unframed;
    return tryingToSayFramingPattern().replaceAllStartingAt(unframed, wordOpeningStarts(unframed, {u"what", u"i", u"we"}),
                                                            icu::UnicodeString());
}

const Regex& spokenNumberPattern() {
    static const Regex compiled("(?i)(?<![\\p{L}\\p{N}])(" + numberWordAlternation() + ")(?![\\p{L}\\p{N}])");
    return compiled;
}

const Regex& spokenVersionPattern() {
    static const Regex compiled("(?i)(?<![\\p{L}\\p{N}])(?:" + numberWordAlternation() + ")" +
                                "(?:\\s+point\\s+(?:" + numberWordAlternation() + "))+" +
                                "(?![\\p{L}\\p{N}])");
    return compiled;
}

const std::vector<Regex>& identifierPatterns() {
    static const std::vector<Regex> patterns{
        Regex(R"re((?i)\b(?:https?://|www\.)[^\s<>\"']+)re"),
        Regex(R"re((?i)\b[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b)re"),
        Regex(R"re(\b[A-Za-z_][A-Za-z0-9_]*(?:_[A-Za-z0-9_]+)+\b)re"),
        Regex(R"re(\b[A-Za-z]*[a-z][A-Z][A-Za-z0-9]*\b)re"),
        Regex(R"re(\b[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+\b)re"),
        Regex(R"re((?<![A-Za-z0-9])(?:~/|/)[A-Za-z0-9_./\-]+)re"),
    };
    return patterns;
}

namespace {

// Whether the ASCII `word` occurs in the case fold of the text whose narrowed fold is `narrow`,
// searched as bytes: the C library's search is many times quicker than a unit-by-unit one.
bool containsWord(const std::string& narrow, std::u16string_view word) {
    std::string bytes;
    for (const char16_t unit : word) {
        if (unit >= 0x80)
            return true; // not searched here: the probe itself decides
        bytes += static_cast<char>(unit);
    }
    return memmem(narrow.data(), narrow.size(), bytes.data(), bytes.size()) != nullptr;
}

} // namespace

bool probeFinds(const Regex& probe, const icu::UnicodeString& text,
                std::initializer_list<std::u16string_view> words) {
    // A case-insensitive match folds to the text it matched, so it leaves its word in the folded
    // text; searching that is a plain search, many times quicker than the probe's own.
    const auto narrow = sharedNarrowCaseFolded(text);
    for (const std::u16string_view word : words)
        if (containsWord(*narrow, word))
            return probe.find(text).has_value();
    return false;
}

std::vector<int32_t> wordOpeningStarts(const icu::UnicodeString& text,
                                       std::initializer_list<std::u16string_view> words) {
    std::vector<int32_t> starts;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    for (int32_t at = 0; at < length; ++at) {
        if (followsAsciiLetterOrDigit(units, at))
            continue;
        if (units[at] >= 0x80) {
            starts.push_back(at);
            continue;
        }
        for (const std::u16string_view word : words)
            if (mayOpenWithWord(units, length, at, word)) {
                starts.push_back(at);
                break;
            }
    }
    return starts;
}

// Each mark is found by ICU's search of the buffer, far cheaper than testing every character
// against the list here; ICU's search would skip a surrogate half that is part of a pair, so such
// a mark is tested for.
std::vector<int32_t> markPositions(const icu::UnicodeString& text, std::u16string_view marks) {
    std::vector<int32_t> positions;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    if (std::any_of(marks.begin(), marks.end(), [](char16_t mark) { return U16_IS_SURROGATE(mark); })) {
        for (int32_t at = 0; at < length; ++at)
            if (marks.find(units[at]) != std::u16string_view::npos)
                positions.push_back(at);
        return positions;
    }
    for (const char16_t mark : marks)
        for (int32_t at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + 1))
            positions.push_back(at);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

std::vector<int32_t> startsAfterMarks(const icu::UnicodeString& text, std::u16string_view marks) {
    std::vector<int32_t> starts{0};
    for (const int32_t at : markPositions(text, marks))
        if (at + 1 > starts.back())
            starts.push_back(at + 1);
    return starts;
}

std::vector<int32_t> startsAtMarks(const icu::UnicodeString& text, std::u16string_view marks) {
    std::vector<int32_t> starts{0};
    for (const int32_t at : markPositions(text, marks))
        if (at > starts.back())
            starts.push_back(at);
    return starts;
}

// --- Phrase-pattern cache -------------------------------------------------------------------

icu::UnicodeString phrasePatternSource(std::string_view phrase) {
    icu::UnicodeString pattern(u"(?i)(?<![\\p{L}\\p{N}])");
    pattern.append(Regex::escaped(text::toUnicode(phrase)));
    return pattern.append(u"(?![\\p{L}\\p{N}])");
}

const PhrasePattern* cachedPhrase(std::string_view phrase) {
    static const std::map<std::string, PhrasePattern, std::less<>> cache = [] {
        std::map<std::string, PhrasePattern, std::less<>> map;
        for (const PhraseList* list : markerListsForCache())
            for (const std::string& each : *list)
                if (!map.contains(each))
                    map.emplace(each, PhrasePattern{Regex(phrasePatternSource(each)),
                                                    WordRunIndex::openingKey(each)});
        return map;
    }();
    const auto found = cache.find(phrase);
    return found == cache.end() ? nullptr : &found->second;
}

const Regex* cachedPhrasePattern(std::string_view phrase) {
    const PhrasePattern* cached = cachedPhrase(phrase);
    return cached ? &cached->regex : nullptr;
}

} // namespace tolvane::validator
