// The punctuation pass of the rule engine. It only removes or inserts spaces, line breaks and
// marks and changes the case of first letters; it never rewords.
#include "polish/DeterministicCleanupEngine.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/locid.h>

#include "base/Text.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

using rule_engine::isIn;
using rule_engine::isWhiteSpace;
using rule_engine::replaceRange;

namespace {

constexpr std::u16string_view adjectiveWords[] = {
    u"bad",       u"big",  u"clear", u"fast",   u"federal", u"final", u"first", u"good",   u"high",
    u"important", u"last", u"local", u"long",   u"low",     u"main",  u"new",   u"next",   u"old",
    u"quick",     u"red",  u"short", u"simple", u"slow",    u"small", u"state", u"strong", u"weak"};
constexpr std::u16string_view adjectiveEndings[] = {u"able", u"al",  u"ary",  u"ful", u"ible", u"ic",
                                                    u"ical", u"ive", u"less", u"ory", u"ous"};
// The last part of a dotted name that marks it as a domain or a file name.
constexpr std::u16string_view knownSuffixes[] = {u"app",   u"biz", u"co",   u"com", u"dev", u"edu", u"gov",
                                                 u"io",    u"js",  u"json", u"md",  u"net", u"org", u"py",
                                                 u"swift", u"ts",  u"txt",  u"us",  u"xml"};
// A point after these does not end a sentence.
constexpr std::u16string_view abbreviations[] = {u"a.m.", u"dr.", u"e.g.", u"i.e.",  u"jr.", u"mr.",
                                                 u"mrs.", u"ms.", u"p.m.", u"prof.", u"sr.", u"vs."};

bool contains(const icu::UnicodeString& text, std::u16string_view part) {
    return text.indexOf(part.data(), static_cast<int32_t>(part.size()), 0) >= 0;
}

bool isLetter(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}
bool isDigit(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}
bool isNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isOpeningCharacter(UChar32 c) {
    return c == u'"' || c == u'\'' || c == 0x201C || c == 0x2018 || c == u'(' || c == u'[' || c == u'{' ||
           c == 0x2014 || c == u'-';
}
bool isWordStop(UChar32 c) {
    return isWhiteSpace(c) || c == u',' || c == u';' || c == u'!' || c == u'?' || c == u'(' || c == u')' ||
           c == u'[' || c == u']' || c == u'{' || c == u'}';
}

template <class Predicate>
bool anyCodePoint(const icu::UnicodeString& text, int32_t from, Predicate predicate) {
    for (int32_t at = from; at < text.length(); at = text.moveIndex32(at, 1))
        if (predicate(text.char32At(at)))
            return true;
    return false;
}

using Words = std::span<const std::u16string_view>;

// The word lists that open patterns; each pattern is written with its list, so the list also
// says where the pattern can begin.
constexpr std::u16string_view justTo[] = {u"to"};
constexpr std::u16string_view formsOfBe[] = {u"am", u"is", u"are", u"was", u"were", u"be", u"been", u"being"};
constexpr std::u16string_view modals[] = {u"to",  u"will",  u"would", u"can", u"could", u"should", u"must",
                                          u"may", u"might", u"shall", u"do",  u"does",  u"did"};
constexpr std::u16string_view checkingVerbs[] = {u"see",    u"check", u"determine",
                                                 u"decide", u"test",  u"verify"};
constexpr std::u16string_view determiners[] = {
    u"a",     u"an", u"the",  u"this", u"that", u"these", u"those", u"another", u"any", u"each",
    u"every", u"no", u"some", u"my",   u"your", u"his",   u"her",   u"its",     u"our", u"their"};

// A replacement step. Narrowing it never changes its result: it is skipped only when the text
// cannot hold a match, and tried only where a match can begin.
struct Replacement {
    Regex pattern;
    icu::UnicodeString replacement;
    // The text must hold one of these, in any case (none: no condition).
    std::vector<std::u16string_view> needsOneOf = {};
    // Every match begins at one of these words (LiteralProbe::wordStarts)…
    Words leadingWords = {};
    // …or at one of these characters…
    std::u16string_view leadingCharacters = {};
    // …or where this scan says.
    std::vector<int32_t> (*startsIn)(const icu::UnicodeString&) = nullptr;
};

bool isSpaceOrTab(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

// The starts of the runs of spaces and tabs that `keep` (given a run's start and end) accepts.
// A pattern opening on "[ \t]+" and going on with something other than a space or tab matches a
// whole run or nothing, and the search only meets a run at its start, as no match ends in one.
template <class Keep> std::vector<int32_t> spaceRunStarts(const icu::UnicodeString& text, Keep keep) {
    std::vector<int32_t> result;
    for (int32_t at = 0; at < text.length();) {
        if (!isSpaceOrTab(text.charAt(at))) {
            ++at;
            continue;
        }
        const int32_t start = at;
        while (at < text.length() && isSpaceOrTab(text.charAt(at)))
            ++at;
        if (keep(start, at))
            result.push_back(start);
    }
    return result;
}

// Every run but a lone space, which one space would replace by itself.
std::vector<int32_t> runsToCollapse(const icu::UnicodeString& text) {
    return spaceRunStarts(
        text, [&](int32_t start, int32_t end) { return end - start > 1 || text.charAt(start) == u'\t'; });
}

std::vector<int32_t> runsBeforeMark(const icu::UnicodeString& text) {
    return spaceRunStarts(text, [&](int32_t, int32_t end) {
        return end < text.length() &&
               std::u16string_view(u",.;:!?").find(text.charAt(end)) != std::u16string_view::npos;
    });
}

std::vector<int32_t> runsBeforeLineBreak(const icu::UnicodeString& text) {
    return spaceRunStarts(
        text, [&](int32_t, int32_t end) { return end < text.length() && text.charAt(end) == u'\n'; });
}

std::string opening(Words words) {
    return "(?i)\\b(" + rule_engine::alternation(words) + ")";
}

struct Patterns {
    Replacement spaceRuns{Regex("[ \\t]+"), u" ", {u"  ", u"\t"}, {}, {}, runsToCollapse};
    Replacement doubledTo{Regex(opening(justTo) + "\\s*,?\\s+\\1\\b"), u"$1", {u"to"}, justTo};
    std::vector<Replacement> verbCommas{
        {Regex(opening(formsOfBe) +
               "\\s*,\\s+(?=(?:a|an|the|this|that|these|those|my|your|his|her|its|our|their)\\b)"),
         u"$1 ",
         {u","},
         formsOfBe},
        {Regex(opening(modals) + "\\s*,\\s+(?=(?:add|ask|be|begin|bring|build|buy|call|change|check|choose|"
                                 "clean|close|come|complete|"
                                 "create|decide|deliver|do|edit|explain|feel|find|finish|fix|get|give|go|"
                                 "help|keep|know|leave|let|make|"
                                 "move|need|notify|open|preserve|read|remove|review|run|say|see|send|share|"
                                 "ship|show|speak|start|stop|"
                                 "take|tell|test|try|update|use|wait|want|work|write)\\b)"),
         u"$1 ",
         {u","},
         modals},
        {Regex(opening(checkingVerbs) + "\\s*,\\s+(?=(?:if|whether|that|how|why|when|where)\\b)"),
         u"$1 ",
         {u","},
         checkingVerbs},
    };
    Regex strayAdjectiveComma{"(?i)\\b(?:" + rule_engine::alternation(determiners) +
                              ")\\s+([\\p{L}-]+)\\s*,\\s+([\\p{L}-]+)\\b"};
    std::vector<Replacement> marks{
        {Regex("\\(\\s+"), u"(", {u"("}},    {Regex("\\s+\\)"), u")", {u")"}},
        {Regex("([,;:])\\s+[,;:]+"), u"$1"}, {Regex(",{2,}"), u",", {u",,"}},
        {Regex(";{2,}"), u";", {u";;"}},     {Regex("[ \\t]+([,.;:!?])"), u"$1", {}, {}, {}, runsBeforeMark},
    };
    Regex sentenceMarkBeforeCapital{"(?<=[\\p{L}\\p{N}])([.!?])(?=[A-Z])"};
    std::vector<Replacement> spacing{
        {Regex("(?<=[\\p{L}\\p{N}])([,;])(?=\\p{L})"), u"$1 ", {}, {}, u",;"},
        {Regex("[ \\t]+\\n"), u"\n", {u"\n"}, {}, {}, runsBeforeLineBreak},
        {Regex("\\n[ \\t]+"), u"\n", {u"\n"}},
        {Regex("\\n{3,}"), u"\n\n", {u"\n\n\n"}},
    };
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

std::vector<int32_t> positionsOf(const icu::UnicodeString& text, std::u16string_view characters) {
    std::vector<int32_t> result;
    for (int32_t at = 0; at < text.length(); ++at)
        if (characters.find(text.charAt(at)) != std::u16string_view::npos)
            result.push_back(at);
    return result;
}

void apply(const Replacement& step, const rule_engine::LiteralProbe& probe, icu::UnicodeString& text) {
    if (!step.pattern.isValid())
        return;
    if (!step.needsOneOf.empty() &&
        std::none_of(step.needsOneOf.begin(), step.needsOneOf.end(),
                     [&](std::u16string_view needle) { return probe.mayContain(text, needle); }))
        return;
    std::optional<std::vector<int32_t>> starts;
    if (!step.leadingWords.empty())
        starts = probe.wordStarts(text, step.leadingWords);
    else if (!step.leadingCharacters.empty())
        starts = positionsOf(text, step.leadingCharacters);
    else if (step.startsIn)
        starts = step.startsIn(text);
    text = starts ? step.pattern.replaceAllStartingAt(text, *starts, step.replacement)
                  : step.pattern.replaceAll(text, step.replacement);
}

bool isAdjectiveLike(const icu::UnicodeString& word) {
    const icu::UnicodeString lower = rule_engine::lowercased(word);
    if (isIn(lower, adjectiveWords))
        return true;
    for (const auto ending : adjectiveEndings)
        if (lower.endsWith(ending.data(), static_cast<int32_t>(ending.size())))
            return true;
    return false;
}

// Whether a comma ends the determiner at `start`, white space, one word of letters and hyphens and
// white space again: a match of the stray-comma pattern holds nothing else before its comma.
bool commaAfterNextWord(const icu::UnicodeString& text, int32_t start) {
    int32_t at = start;
    const auto skip = [&](auto accepts) {
        while (at < text.length() && accepts(text.char32At(at)))
            at = text.moveIndex32(at, 1);
    };
    skip(isLetter);
    skip(rule_engine::isAnyWhiteSpace);
    skip([](UChar32 c) { return isLetter(c) || c == u'-'; });
    skip(rule_engine::isAnyWhiteSpace);
    return at < text.length() && text.charAt(at) == u',';
}

// "the important, project" loses its comma; "a big, red ball" keeps it.
void removeStrayAdjectiveComma(icu::UnicodeString& text, const rule_engine::LiteralProbe& probe) {
    const Regex& pattern = patterns().strayAdjectiveComma;
    if (!pattern.isValid() || !contains(text, u","))
        return;
    auto starts = probe.wordStarts(text, determiners);
    if (starts)
        std::erase_if(*starts, [&](int32_t start) { return !commaAfterNextWord(text, start); });
    const auto matches = starts ? pattern.findAllStartingAt(text, *starts) : pattern.findAll(text);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        const auto first = match->groups.at(1);
        const auto second = match->groups.at(2);
        if (!first || !second)
            continue;
        if (isAdjectiveLike(icu::UnicodeString(text, first->location, first->length)) &&
            !isAdjectiveLike(icu::UnicodeString(text, second->location, second->length)))
            replaceRange(text, Utf16Range{first->end(), second->location - first->end()}, u" ");
    }
}

// Every character is a digit or an upper-case letter; an empty text qualifies.
bool isUppercaseOrDigits(const icu::UnicodeString& text) {
    return !anyCodePoint(text, 0, [](UChar32 c) { return !isDigit(c) && !u_isUUppercase(c); });
}

// Whether a point inside this run of text belongs to an address, a file or a dotted name
// rather than ending a sentence.
bool isJoinedToken(const icu::UnicodeString& token) {
    for (const auto joiner : {u"@", u"://", u"/", u"\\", u"_"})
        if (contains(token, joiner))
            return true;
    std::vector<icu::UnicodeString> parts;
    for (int32_t start = 0; start <= token.length();) {
        int32_t end = token.indexOf(u'.', start);
        if (end < 0)
            end = token.length();
        if (end > start)
            parts.emplace_back(token, start, end - start);
        start = end + 1;
    }
    if (parts.size() < 2)
        return false;
    const icu::UnicodeString& last = parts.back();
    if (isIn(rule_engine::lowercased(last), knownSuffixes))
        return true;
    if (text::graphemeCount(text::toUtf8(last)) <= 5 && !anyCodePoint(last, 0, u_isULowercase))
        return true;
    const icu::UnicodeString& first = parts.front();
    if (!anyCodePoint(first, 0, [](UChar32 c) { return !isDigit(c); })) {
        bool allUpper = true;
        bool anyUpper = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            allUpper = allUpper && isUppercaseOrDigits(parts[i]);
            anyUpper = anyUpper || anyCodePoint(parts[i], 0, u_isUUppercase);
        }
        if (allUpper && anyUpper)
            return true;
    }
    return anyCodePoint(first, first.moveIndex32(0, 1), u_isUUppercase) &&
           anyCodePoint(first, 0, u_isULowercase);
}

// "end.The" becomes "end. The"; "example.Com" and "U.S.A" stay joined.
void spaceAfterSentenceMarks(icu::UnicodeString& text) {
    const Regex& pattern = patterns().sentenceMarkBeforeCapital;
    if (!pattern.isValid())
        return;
    const auto matches = pattern.findAll(text);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        const int32_t mark = match->range().location;
        int32_t start = mark;
        while (start > 0 && !isWhiteSpace(text.char32At(text.moveIndex32(start, -1))))
            start = text.moveIndex32(start, -1);
        int32_t end = mark;
        while (end < text.length() && !isWhiteSpace(text.char32At(end)))
            end = text.moveIndex32(end, 1);
        if (!isJoinedToken(icu::UnicodeString(text, start, end - start)))
            text.insert(mark + 1, u' ');
    }
}

bool shouldCapitalizeWord(const icu::UnicodeString& text, int32_t start) {
    int32_t end = start;
    while (end < text.length() && !isWordStop(text.char32At(end)))
        end = text.moveIndex32(end, 1);
    const auto isMark = [](char16_t unit) { return unit == u'.' || unit == u'!' || unit == u'?'; };
    while (start < end && isMark(text.charAt(start)))
        ++start;
    while (end > start && isMark(text.charAt(end - 1)))
        --end;
    const icu::UnicodeString word(text, start, end - start);
    if (!word.isEmpty() && anyCodePoint(word, word.moveIndex32(0, 1), u_isUUppercase))
        return false;
    for (const auto code : {u"::", u"://", u"@", u"_", u"/", u"\\"})
        if (contains(word, code))
            return false;
    return !contains(word, u".");
}

bool endsWithAbbreviation(const icu::UnicodeString& text, int32_t mark) {
    const int32_t start = text.moveIndex32(mark, -5);
    const icu::UnicodeString tail =
        rule_engine::lowercased(icu::UnicodeString(text, start, mark + 1 - start));
    for (const auto abbreviation : abbreviations)
        if (tail.endsWith(abbreviation.data(), static_cast<int32_t>(abbreviation.size())))
            return true;
    return false;
}

icu::UnicodeString capitalizeSentences(const icu::UnicodeString& text) {
    // Only a few letters change, so the text in between is copied a stretch at a time.
    icu::UnicodeString result(text.length(), 0, 0); // empty, with room for the text
    int32_t copied = 0;
    bool sentenceStart = true;
    for (int32_t at = 0; at < text.length();) {
        const UChar32 c = text.char32At(at);
        const int32_t next = at + U16_LENGTH(c);
        if (isLetter(c)) {
            if (sentenceStart && shouldCapitalizeWord(text, at)) {
                result.append(text, copied, at - copied)
                    .append(icu::UnicodeString(c).toUpper(icu::Locale::getRoot()));
                copied = next;
            }
            sentenceStart = false;
        } else if (isNewline(c)) {
            sentenceStart = true;
        } else if (c == u'.' || c == u'!' || c == u'?') {
            const bool endsHere = next >= text.length() || isWhiteSpace(text.char32At(next));
            if (endsHere && !endsWithAbbreviation(text, at))
                sentenceStart = true;
        } else if (isDigit(c)) {
            sentenceStart = false;
        } else if (!isWhiteSpace(c)) {
            sentenceStart = sentenceStart && isOpeningCharacter(c);
        }
        at = next;
    }
    return result.append(text, copied, text.length() - copied);
}

} // namespace

std::string DeterministicCleanupEngine::repairPunctuationSpacing(std::string_view text) {
    return text::toUtf8(repairPunctuationSpacing(text::toUnicode(text)));
}

icu::UnicodeString DeterministicCleanupEngine::repairPunctuationSpacing(const icu::UnicodeString& input) {
    const Patterns& steps = patterns();
    // Valid up to the capitals, the only step that brings in characters other than ASCII.
    const rule_engine::LiteralProbe probe(input);
    icu::UnicodeString text(input);
    apply(steps.spaceRuns, probe, text);
    apply(steps.doubledTo, probe, text);
    for (const auto& step : steps.verbCommas)
        apply(step, probe, text);
    removeStrayAdjectiveComma(text, probe);
    for (const auto& step : steps.marks)
        apply(step, probe, text);
    spaceAfterSentenceMarks(text);
    for (const auto& step : steps.spacing)
        apply(step, probe, text);
    return capitalizeSentences(text);
}

} // namespace tolvane
