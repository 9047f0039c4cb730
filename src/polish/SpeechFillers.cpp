// The filler pass of the rule engine: hesitation sounds, asides, false starts, stutters and
// hedging uses of "like". Each step is conservative: it demands a particular word before and a
// particular kind of word after what it removes, so a "like" of comparison survives.
#include "polish/DeterministicCleanupEngine.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "polish/AsciiUnits.h"
#include "polish/RuleEngineText.h"

namespace tolvane {

using rule_engine::alternation;
using rule_engine::u;

namespace {

using Words = std::span<const std::u16string_view>;

constexpr std::string_view verbs[] = {
    "add",     "ask",  "build",   "bring",  "buy",    "call",   "change", "check", "come", "create", "cut",
    "deliver", "drop", "explain", "figure", "find",   "finish", "fix",    "get",   "give", "go",     "grab",
    "handle",  "have", "hit",     "keep",   "leave",  "let",    "look",   "make",  "move", "open",   "press",
    "pull",    "push", "put",     "read",   "remove", "review", "run",    "say",   "see",  "send",   "set",
    "share",   "ship", "show",    "sit",    "sort",   "speak",  "start",  "stop",  "take", "talk",   "tell",
    "test",    "try",  "turn",    "update", "use",    "wait",   "walk",   "work",  "write"};
// The first entry is itself a pattern: any word ending in "ly".
constexpr std::string_view softeners[] = {"\\p{L}+ly", "really", "pretty", "very", "quite",
                                          "almost",    "just",   "much",   "so",   "kind",
                                          "sort",      "even",   "still",  "about"};

// The word lists that open patterns. Each pattern is written with its list, so the list also
// says where the pattern can begin (LiteralProbe::wordStarts).
constexpr std::u16string_view auxiliaries[] = {u"am",     u"is",    u"are",  u"was",   u"were", u"be",
                                               u"been",   u"being", u"have", u"has",   u"had",  u"do",
                                               u"does",   u"did",   u"can",  u"could", u"will", u"would",
                                               u"should", u"must",  u"may",  u"might", u"shall"};
constexpr std::u16string_view subjects[] = {u"I",  u"we",   u"you",  u"he",    u"she",   u"they",
                                            u"it", u"this", u"that", u"these", u"those", u"there"};
constexpr std::u16string_view repeatedSubjects[] = {u"I",    u"we", u"you",  u"he",  u"she",
                                                    u"they", u"it", u"this", u"that"};
constexpr std::u16string_view doubledWords[] = {
    u"I",     u"we",   u"you",   u"he",     u"she", u"they", u"it",   u"the", u"a",    u"an",  u"of",
    u"and",   u"but",  u"so",    u"is",     u"are", u"was",  u"were", u"do",  u"does", u"did", u"can",
    u"could", u"will", u"would", u"should", u"for", u"in",   u"on",   u"at",  u"with"};
constexpr std::u16string_view connectors[] = {u"and", u"but", u"so"};
constexpr std::u16string_view formsOfBe[] = {u"am", u"is", u"are", u"was", u"were", u"be", u"been", u"being"};
constexpr std::u16string_view prepositions[] = {
    u"of",    u"in",    u"on",     u"at",     u"to",      u"for",     u"with",    u"from",
    u"about", u"into",  u"onto",   u"over",   u"under",   u"through", u"between", u"around",
    u"by",    u"after", u"before", u"during", u"without", u"within",  u"across",  u"near"};
// The same without "to".
constexpr std::u16string_view placePrepositions[] = {
    u"of",    u"in",     u"on",     u"at",      u"for",     u"with",    u"from",   u"about",
    u"into",  u"onto",   u"over",   u"under",   u"through", u"between", u"around", u"by",
    u"after", u"before", u"during", u"without", u"within",  u"across",  u"near"};
constexpr std::u16string_view wantingVerbs[] = {u"like", u"want",    u"need",    u"think", u"feel",
                                                u"know", u"guess",   u"see",     u"say",   u"mean",
                                                u"hope", u"believe", u"remember"};

std::string joined(std::span<const std::string_view> words) {
    std::string result;
    for (const auto word : words) {
        if (!result.empty())
            result += '|';
        result += word;
    }
    return result;
}

// Stands before every hesitation sound so that "UM", "ER" or "AH" in capitals is kept.
constexpr std::string_view notShouted = R"re((?!(?:UM+|UH+|ER+|AH+)(?![\p{L}\p{N}])))re";
constexpr std::string_view contraction = R"re((?:['’](?:s|ll|d|re|ve)))re";

// Most steps cannot match most dictations, and a pattern opening on a word list costs a full
// attempt at nearly every character, so each step says what any match of it needs. Each check
// is a necessary condition of the step's pattern, so narrowing by it never changes the result:
// - probe: for each group, the text holds one of the group's words in any case;
// - gate: the text holds a match of a pattern that every match of the step contains, opening on
//   a literal (its anchor), so it is tried only where the anchor occurs;
// - scope: where a match can begin, so the pattern is tried only there.
using Probe = std::vector<std::vector<std::u16string_view>>;

struct Gate {
    Regex pattern;
    std::u16string_view anchor;
};

enum class Scope {
    wholeText,
    // At the words the pattern opens on.
    leadingWords,
    // At the clause start right before a dash (see restartStarts).
    clauseBeforeDash,
    // At the start of the text or a sentence mark, for patterns opening on "(^|[.!?]\s+)".
    sentenceOpenings,
    // At words that are all hesitation sound (see hesitationStarts).
    hesitations,
    // At the white space before "basically" (see spaceBeforeBasically).
    beforeBasically,
};

struct Step {
    Step(Regex pattern, icu::UnicodeString replacement, Probe probe)
        : pattern(std::move(pattern)), replacement(std::move(replacement)), probe(std::move(probe)) {}

    Regex pattern;
    icu::UnicodeString replacement;
    Probe probe;
    std::optional<Gate> gate;
    Scope scope = Scope::wholeText;
    Words leadingWords;
    // A necessary condition no pattern expresses cheaply.
    bool (*check)(const rule_engine::LiteralProbe&, const icu::UnicodeString&) = nullptr;
};

bool equalInAnyCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return (x | 0x20) == (y | 0x20); // both ASCII letters
           });
}

// The doubled-word step matches a word of its list, white space, and the same word again, each
// word bounded by characters that are not letters. Those two words are therefore consecutive
// runs of ASCII letters, equal in any case, with nothing but white space between them.
bool mayHoldDoubledWord(const rule_engine::LiteralProbe& probe, const icu::UnicodeString& text) {
    if (!probe.isExact())
        return true;
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(text.length()));
    std::u16string_view previous;
    bool onlySpaceSincePrevious = false;
    for (std::size_t at = 0; at < units.size();) {
        if (!isAsciiLetter(units[at])) {
            // Anything ICU may count as white space counts here, so no pair is missed.
            const UChar32 c = units[at];
            onlySpaceSincePrevious = onlySpaceSincePrevious && (u_isUWhiteSpace(c) || u_isspace(c) ||
                                                                (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0);
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < units.size() && isAsciiLetter(units[end]))
            ++end;
        const std::u16string_view word = units.substr(at, end - at);
        if (onlySpaceSincePrevious && equalInAnyCase(word, previous))
            for (const auto candidate : doubledWords)
                if (equalInAnyCase(word, candidate))
                    return true;
        previous = word;
        onlySpaceSincePrevious = true;
        at = end;
    }
    return false;
}

const std::vector<Step>& steps() {
    static const std::vector<Step> built = [] {
        const std::string V = joined(verbs);
        // One softener, read one way only: "really" is both a listed word and a word ending in
        // "ly", and without the commitment a run of them that fails to match is tried in every
        // combination of the two readings. A softener here is always a whole word (white space
        // follows it), so demanding its end inside the group changes no match.
        const std::string S = "(?>(?:" + joined(softeners) + ")(?!\\p{L}))";
        const std::string hesitation = std::string(notShouted) + "(?i:um+|uh+|er+|ah+)";
        const std::string determiner = "(?:a|an|the|this|that|these|those|my|your|his|her|its|our|their)";
        const Probe sounds = {{u"um", u"uh", u"er", u"ah"}};
        const Probe like = {{u"like"}};
        const Probe aside = {{u"know", u"mean"}};

        std::vector<Step> result;
        result.reserve(27); // `add` hands out references that must outlive the next `add`
        const auto add = [&](const std::string& pattern, std::string_view replacement, Probe probe) -> Step& {
            return result.emplace_back(Regex(pattern), u(replacement), std::move(probe));
        };
        const auto opening = [](Step& step, Words words) {
            step.scope = Scope::leadingWords;
            step.leadingWords = words;
        };
        const auto gated = [](Step& step, const std::string& pattern, std::u16string_view anchor) {
            step.gate = Gate{Regex(pattern), anchor};
        };
        const std::string commaSoundComma = R"re(,\s*(?i:um+|uh+|er+|ah+)\s*,)re";
        const std::string commaSubjectComma =
            R"re((?i),\s*(?:I|we|you|he|she|they|it|this|that)(?:['’](?:s|ll|d|re|ve))?\s*,)re";

        // 1, 2. Hesitation between an auxiliary and the next word, and between a subject and its verb.
        auto& auxiliaryPause = add("(?i:\\b(" + alternation(auxiliaries) + "))\\s*,\\s*" + hesitation +
                                       R"re(\s*,\s+(?=[\p{L}\p{N}]))re",
                                   "$1 ", sounds);
        gated(auxiliaryPause, commaSoundComma, u",");
        opening(auxiliaryPause, auxiliaries);
        auto& subjectPause = add(
            "(?i:\\b(" + alternation(subjects) + "))\\s*,\\s*" + hesitation +
                R"re(\s*,\s+(?=(?:am|are|is|was|were|have|has|had|do|does|did|can|could|will|would|should|must|may|might|think|feel|want|need|hope|guess|believe|know|like|see|say|mean|try|work|seem|look|sound)\b))re",
            "$1 ", sounds);
        gated(subjectPause, commaSoundComma, u",");
        opening(subjectPause, subjects);
        // 3. Opening aside.
        add(R"re((?i)(^|[.!?]\s+)(?:you\s+know|I\s+mean)\s*,\s*(?:like\s*,\s*)?(?=(?:I|we|you|he|she|they|it|this|that|these|those|the|a|an|there|here|what|why|how|when|where)\b))re",
            "$1", aside)
            .scope = Scope::sentenceOpenings;
        // 4. Announced false start.
        add("(?ix)"
            R"re((^|[.!?;,])\s*)re"
            "\n"
            R"re(((?:because|since|so|and|but|although|though|however|if|unless|when|while)\s+)?)re"
            "\n"
            R"re((?:i|we)\s+(?:was|were)\s+(?:just\s+)?(?:gonna|going\s+to))re"
            "\n"
            R"re(\s+(?:say|tell\s+you|mention|ask|add|note|explain|suggest))re"
            "\n"
            R"re(\s*,\s*)re"
            "\n"
            R"re((?=(?:i|we|you|he|she|they|it|the|this|that|there|here|a|an|my|your|our|their|maybe|honestly|basically)(?![\p{L}\p{N}])))re",
            "$1$2 ", {{u"gonna", u"going"}, {u","}});
        // 5. Restart after a dash.
        // Three repairs of the obvious reading: the words before the broken-off phrase stay inside
        // one clause, since a span that could cross ".", "!", "?", ";" or "," reaches back to the
        // start of the text and silently deletes every sentence dictated before the restart; the
        // white space after the clause mark is kept, so "met. I" does not become "met.I", which
        // the spacing pass cannot always part again; and only the repeated phrase is abandoned,
        // so the words said before it in the same clause stay ("I talked to Sarah about the launch
        // and we decided to — we decided to wait" keeps everything up to "and").
        add("(?ix)"
            R"re((^|[.!?;,])(\s*))re"
            "\n"
            R"re(((?:so|and|but|well|okay|ok)\s+)?)re"
            "\n"
            R"re(([^—–\r\n.!?;,]*?))re"
            "\n"
            R"re(\b(\w+(?:\s+\w+){1,3}?\s+(?:to|the|a|an|and|or|of|for|with|that|is|was|in|on|at)))re"
            "\n"
            R"re(\s*[—–]\s*)re"
            "\n"
            R"re((?=\5\b))re",
            "$1$2$3$4", {{u"—", u"–"}})
            .scope = Scope::clauseBeforeDash;
        // 6. Bare hesitation sounds, with one comma or point after them.
        add(R"re((?<![\p{L}\p{N}\-]))re" + hesitation + R"re((?:[,.]?)(?![\p{L}\p{N}\-]))re", "", sounds)
            .scope = Scope::hesitations;
        // 7. Trailing asides.
        add(R"re((?i)(?:[,;:]\s*(?:you know|I mean)\s*(?=[,;:])|,\s*(?:you know|I mean)(?![\p{L}\p{N}])(?=\s*$)))re",
            "", aside);
        // 8 to 10. Intensifiers.
        add(R"re((?i),\s*(?:actually|basically|literally|obviously)\s*(?=,))re", "",
            {{u"actually", u"basically", u"literally", u"obviously"}});
        add(R"re((?i)(?<=[\p{L}\p{N}])\s+basically\s+(?!identical|the same\b|equivalent|impossible))re", " ",
            {{u"basically"}})
            .scope = Scope::beforeBasically;
        opening(add("(?i)(\\b(?:" + alternation(connectors) +
                        R"re()\s+)(?:honestly|basically|frankly)\s*,?\s+(?=[\p{L}]))re",
                    "$1", {{u"honestly", u"basically", u"frankly"}}),
                connectors);
        // 11 to 13. Stutters: a repeated subject, before a verb or ending in a contraction, and a doubled
        // word.
        auto& repeatedSubject =
            add("(?i)\\b(" + alternation(repeatedSubjects) + ")" + std::string(contraction) +
                    "?\\s*,\\s*(?:\\1" + std::string(contraction) + "?\\s*,\\s*)+(\\1)(?=\\s+(?:" +
                    "am|are|is|was|were|have|has|had|do|does|did|can|could|will|would|should|need|needs|"
                    "needed|want|"
                    "wants|wanted|think|thinks|thought|put|puts|said|say|says|feel|feels|felt|hope|hopes|"
                    "hoped|like|"
                    "likes|liked|know|knows|knew|guess|guesses|guessed|believe|believes|believed|just|really|"
                    "probably" +
                    ")\\b)",
                "$2", {{u","}});
        gated(repeatedSubject, commaSubjectComma, u",");
        opening(repeatedSubject, repeatedSubjects);
        auto& repeatedContraction = add(
            "(?i)\\b(" + alternation(repeatedSubjects) +
                R"re()(?:['’](?:s|ll|d|re|ve))?\s*,\s*(?:\1(?:['’](?:s|ll|d|re|ve))?\s*,\s*)+(\1(?:['’](?:s|ll|d|re|ve))))re",
            "$2", {{u","}, {u"'", u"’"}});
        gated(repeatedContraction, commaSubjectComma, u",");
        opening(repeatedContraction, repeatedSubjects);
        auto& doubled = add("(?i)\\b(" + alternation(doubledWords) + ")\\s+\\1\\b", "$1", {});
        doubled.check = mayHoldDoubledWord;
        opening(doubled, doubledWords);
        // 14 to 27. Hedging "like".
        add(R"re((?i)^\s*like\s*[,.!?]*\s*$)re", "", like);
        auto& likeAfterBe =
            add("(?i)\\b(" + alternation(formsOfBe) + ")\\s*,\\s*like\\s*,\\s+(?=" + determiner + "\\b)",
                "$1 ", like);
        gated(likeAfterBe, R"re((?i)like\s*,\s+)re" + determiner + R"re(\b)re", u"like");
        opening(likeAfterBe, formsOfBe);
        gated(
            add(R"re((?i)(^|(?<=[.!?])\s+)like\s*,\s*(?=(?:honestly|basically|actually|seriously|so|well)\s*,|(?:I|we|you|he|she|they|it|this|that|there|here|the|a|an|my|your|our|his|her|its|their|these|those)\b))re",
                "$1", like),
            R"re((?i)like\s*,\s*(?:(?:honestly|basically|actually|seriously|so|well)\s*,|(?:I|we|you|he|she|they|it|this|that|there|here|the|a|an|my|your|our|his|her|its|their|these|those)\b))re",
            u"like");
        add(R"re((?i),\s*I\s+(?:do\s+not|don't|don’t)\s+know\s*,\s*(?=(?:maybe|perhaps|probably|possibly)\b))re",
            ", ", {{u"know"}});
        gated(
            add(R"re((?i)(^|[.!?]\s+)(so|well|okay|ok|yeah|anyway)\s*,\s*like\s*,\s*(?=(?:what|why|how|when|where|I|we|you|he|she|they|it|this|that|the|a|an|there|here)\b))re",
                "$1$2 ", like),
            R"re((?i)like\s*,\s*(?:what|why|how|when|where|I|we|you|he|she|they|it|this|that|the|a|an|there|here)\b)re",
            u"like");
        gated(
            add(R"re((?i)(^|[.!?]\s+)(so|well|okay|ok|yeah|anyway)\s*,\s*like\s+(?=(?:what|why|how|when|where)\b))re",
                "$1$2 ", like),
            R"re((?i)like\s+(?:what|why|how|when|where)\b)re", u"like");
        auto& likeAfterPreposition =
            add("(?i)\\b(" + alternation(prepositions) + ")\\s*,\\s*like\\s*,\\s+", "$1 ", like);
        gated(likeAfterPreposition, R"re((?i)like\s*,\s+)re", u"like");
        opening(likeAfterPreposition, prepositions);
        auto& likeBeforeDeterminer =
            add("(?i)\\b(" + alternation(placePrepositions) + ")\\s+like\\s+(?=" + determiner + "\\s)", "$1 ",
                like);
        gated(likeBeforeDeterminer, R"re((?i)like\s+)re" + determiner + R"re(\s)re", u"like");
        opening(likeBeforeDeterminer, placePrepositions);
        gated(
            add(R"re((?i)(\b(?:can|could|will|would|shall|should|must|may|might|do|does|did|to|let's|lets|please)|(?:'|’)(?:ll|d))\s*,?\s*like\s*,?\s+(?=(?:)re" +
                    V + R"re()\b))re",
                "$1 ", like),
            R"re((?i)like\s*,?\s+(?:)re" + V + R"re()\b)re", u"like");
        const std::string intensifiers =
            "(?:\\p{L}+ly|really|very|pretty|super|quite|so|just|way|more|most|kind|sort|"
            "totally|completely|always|never|still|almost|maybe)";
        gated(
            add(R"re((?i)(?<=[\p{L}\p{N}])\s*,\s*like\s*,\s+(?=)re" + intensifiers + R"re(\b))re", " ", like),
            R"re((?i)like\s*,\s+)re" + intensifiers + R"re(\b)re", u"like");
        auto& likeAfterWanting =
            add("(?i)\\b(" + alternation(wantingVerbs) + ")\\s*,\\s*like\\s*,\\s+(?=" + determiner + "\\b)",
                "$1 ", like);
        gated(likeAfterWanting, R"re((?i)like\s*,\s+)re" + determiner + R"re(\b)re", u"like");
        opening(likeAfterWanting, wantingVerbs);
        gated(
            add(R"re((?i)(?<=[\p{L}\p{N}])\s*,\s*like\s*,\s+(?=(?:)re" + V + R"re()(?:s|es|d|ed|ing)?\b))re",
                " ", like),
            R"re((?i)like\s*,\s+(?:)re" + V + R"re()(?:s|es|d|ed|ing)?\b)re", u"like");
        gated(add(R"re((?i)(?<=[\p{L}\p{N}])\s+like\s+((?:)re" + S + R"re(\s+)+)(?=(?:)re" + V +
                      R"re()(?:s|es|d|ed|ing)?\b))re",
                  " $1", like),
              R"re((?i)like\s+(?:)re" + S + R"re(\s+)+(?:)re" + V + R"re()(?:s|es|d|ed|ing)?\b)re",
              u"like");
        gated(add(R"re((?i)\b((?:)re" + S + R"re(\s+)+)like\s+(?=(?:)re" + V + R"re()(?:s|es|d|ed)\b))re",
                  "$1", like),
              R"re((?i)like\s+(?:)re" + V + R"re()(?:s|es|d|ed)\b)re", u"like");
        return result;
    }();
    return built;
}

// Where a restart after a dash can begin: between its clause start and the broken-off phrase
// the pattern allows no ".", "!", "?", ";", "," or dash, so a match begins at the last of these
// marks before a dash, or at the start of the text when no mark precedes that dash.
std::vector<int32_t> restartStarts(const icu::UnicodeString& text) {
    std::vector<int32_t> starts;
    int32_t lastMark = -1;
    for (int32_t at = 0; at < text.length(); ++at) {
        const char16_t unit = text.charAt(at);
        if (unit == u'.' || unit == u'!' || unit == u'?' || unit == u';' || unit == u',') {
            lastMark = at;
        } else if (unit == u'\u2014' || unit == u'\u2013') {
            const int32_t start = std::max(lastMark, 0);
            if (starts.empty() || starts.back() != start)
                starts.push_back(start);
        }
    }
    return starts;
}

// The start of the text and every sentence mark: where "(^|[.!?]\s+)" can begin.
std::vector<int32_t> sentenceOpenings(const icu::UnicodeString& text) {
    std::vector<int32_t> starts{0};
    for (int32_t at = 0; at < text.length(); ++at) {
        const char16_t unit = text.charAt(at);
        if (at > 0 && (unit == u'.' || unit == u'!' || unit == u'?'))
            starts.push_back(at);
    }
    return starts;
}

// Where a run of ASCII letters is a hesitation sound and nothing else ("um", "UHH", "err"): the
// sound may have no letter, number or hyphen on either side, so it is such a whole run.
std::optional<std::vector<int32_t>> hesitationStarts(const rule_engine::LiteralProbe& probe,
                                                     const icu::UnicodeString& text) {
    if (!probe.isExact())
        return std::nullopt;
    std::vector<int32_t> starts;
    for (int32_t at = 0; at < text.length();) {
        if (!isAsciiLetter(text.charAt(at))) {
            ++at;
            continue;
        }
        // "u" and then only "m" or only "h"; "e" and then "r"; "a" and then "h".
        const int32_t start = at;
        const char16_t first = text.charAt(start) | 0x20;
        const char16_t second = start + 1 < text.length() ? text.charAt(start + 1) | 0x20 : 0;
        const char16_t rest = first == u'u' ? second : first == u'e' ? u'r' : first == u'a' ? u'h' : 0;
        bool sound = rest != 0 && (first != u'u' || rest == u'm' || rest == u'h');
        for (++at; at < text.length() && isAsciiLetter(text.charAt(at)); ++at)
            sound = sound && (text.charAt(at) | 0x20) == rest;
        if (sound && at - start > 1)
            starts.push_back(start);
    }
    return starts;
}

// Where the white space before each "basically" begins: the pattern opens on that white space
// right after a letter or number. (Anything any white space test accepts is stepped over, so no
// start is missed.)
std::optional<std::vector<int32_t>> spaceBeforeBasically(const rule_engine::LiteralProbe& probe,
                                                         const icu::UnicodeString& text) {
    auto starts = probe.occurrences(text, u"basically");
    if (starts)
        for (int32_t& start : *starts)
            while (start > 0 && rule_engine::isAnyWhiteSpace(text.charAt(start - 1)))
                --start;
    return starts;
}

bool mayMatch(const rule_engine::LiteralProbe& probe, const icu::UnicodeString& text, const Probe& groups) {
    for (const auto& group : groups) {
        bool found = false;
        for (const auto word : group)
            if ((found = probe.mayContain(text, word)))
                break;
        if (!found)
            return false;
    }
    return true;
}

// The gates' anchors, found once for as long as the text stays as it was: most steps change
// nothing, and a dozen gates share the anchor "like".
class AnchorPositions {
public:
    const std::optional<std::vector<int32_t>>&
    of(std::u16string_view anchor, const rule_engine::LiteralProbe& probe, const icu::UnicodeString& text) {
        if (text != text_) {
            text_ = text;
            found_.clear();
        }
        for (const auto& [known, positions] : found_)
            if (known == anchor)
                return positions;
        return found_.emplace_back(anchor, probe.occurrences(text, anchor)).second;
    }

private:
    icu::UnicodeString text_;
    std::vector<std::pair<std::u16string_view, std::optional<std::vector<int32_t>>>> found_;
};

bool passes(const Gate& gate, const rule_engine::LiteralProbe& probe, const icu::UnicodeString& text,
            AnchorPositions& anchorPositions) {
    if (gate.anchor.empty())
        return gate.pattern.find(text).has_value();
    const auto& anchors = anchorPositions.of(gate.anchor, probe, text);
    if (!anchors)
        return gate.pattern.find(text).has_value();
    // A match at any anchor; one matcher tries them all.
    return !gate.pattern.findAllStartingAt(text, *anchors).empty();
}

} // namespace

std::string DeterministicCleanupEngine::removeSpeechFillers(std::string_view text) {
    return text::toUtf8(removeSpeechFillers(text::toUnicode(text)));
}

icu::UnicodeString DeterministicCleanupEngine::removeSpeechFillers(const icu::UnicodeString& input) {
    // Valid for the whole pass: its steps only delete text or insert ASCII.
    const rule_engine::LiteralProbe probe(input);
    icu::UnicodeString text(input);
    AnchorPositions anchorPositions;
    for (const auto& step : steps()) {
        if (!step.pattern.isValid() || !mayMatch(probe, text, step.probe) ||
            (step.gate && !passes(*step.gate, probe, text, anchorPositions)) ||
            (step.check && !step.check(probe, text)))
            continue;
        std::optional<std::vector<int32_t>> starts;
        if (step.scope == Scope::leadingWords)
            starts = probe.wordStarts(text, step.leadingWords);
        else if (step.scope == Scope::clauseBeforeDash)
            starts = restartStarts(text);
        else if (step.scope == Scope::sentenceOpenings)
            starts = sentenceOpenings(text);
        else if (step.scope == Scope::hesitations)
            starts = hesitationStarts(probe, text);
        else if (step.scope == Scope::beforeBasically)
            starts = spaceBeforeBasically(probe, text);
        text = rule_engine::withinTimeLimit("filler", text, [&](const icu::UnicodeString& before) {
            return starts ? step.pattern.replaceAllStartingAt(before, *starts, step.replacement)
                          : step.pattern.replaceAll(before, step.replacement);
        });
    }
    return text;
}

} // namespace tolvane
