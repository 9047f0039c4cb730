#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Regex.h"
#include "polish/RelationshipKind.h"

// The output validator's vocabulary: every word list, marker list and pattern its checks and
// signatures read. Changing one changes what the validator lets through, so they are spelled
// out here once. Each is built on first use (thread-safe) and only read afterwards.
//
// Word sets hold lower-case texts compared exactly; callers apply them to comparison-folded
// text. Marker lists are phrases matched as whole words through the phrase-pattern cache.
namespace tolvane::validator {

using WordSet = std::unordered_set<std::string>;
using WordMap = std::unordered_map<std::string, std::string>;
using PhraseList = std::vector<std::string>;

// One row of the relationship marker table. Orientation 0: the clause before the marker is the
// binding's source side; 1: the clause after it; 2: as 0, and the binding is symmetric.
// `requiresClause` marks "so" and "then", which count only after a word that is not an opener.
struct RelationshipMarkerSet {
    PhraseList phrases;
    RelationshipKind kind = RelationshipKind::causal;
    int orientation = 0;
    bool requiresClause = false;
};

// --- Marker lists ---------------------------------------------------------------------------

// The 12 negation words followed by the 22 negative contractions (straight and curly), 34 in all.
const PhraseList& negationPhrases();
// The 12 negation words alone, which the negation scopes read.
const PhraseList& negationMarkers();
// 14 phrases: "may", "might", … "i guess".
const PhraseList& hedgeMarkers();
// "unfortunately", "fortunately", "obviously", "clearly", "regrettably".
const PhraseList& evaluativeMarkers();
// The nine modality families in table order; the first phrase names a family in a detail.
const std::vector<PhraseList>& qualifierFamilies();
// The five attribution families in table order.
const std::vector<PhraseList>& attributionFamilies();
// The twelve relationship rows in table order; a marker match's set index is the row.
const std::vector<RelationshipMarkerSet>& relationshipMarkerSets();
// The phrases of the twelve rows alone, in the same order, ready for marker matching.
const std::vector<PhraseList>& relationshipPhraseLists();

// --- Word sets and maps ---------------------------------------------------------------------

const WordSet& functionWords();              // 78
const WordSet& wordingStopWords();           // 114, also called the discourse words
const WordSet& sentenceInitialCommonWords(); // 215 (the common capitalisable words)
const WordSet& numberWords();                // 32: the 28 valued number words and four scale words
const WordMap& numberWordValues();           // 28: "zero" → "0" … "ninety" → "90"
const WordMap& ordinalWordValues();          // 10: "first" → "1" … "tenth" → "10"
const WordSet& countNouns();                 // 17 generic nouns ("thing", "point", …, "one")
const WordSet& calendarWords();              // 19 day and month names
const WordSet& emphasisFillers();            // "actually", "basically", "honestly", "literally"
const WordSet& discourseOpeners();           // 19 opener words ("hey", "ok", "well", …)
const WordSet& relationshipMarkerWords();    // the 26 one-word relationship markers
const WordMap& communicationVerbClasses();   // 60 verb forms → class word
const WordMap& irregularVerbForms();         // 50 forms → base
// The eight quote characters " ' “ ” ‘ ’ « » that the sentence-start test looks through.
bool isQuoteCharacter(char32_t c);

// The 28 keys of the number word values, sorted ascending and joined by "|".
const std::string& numberWordAlternation();

// --- Patterns -------------------------------------------------------------------------------

// Preparation of the normalised texts of the check sequence.
const Regex& correctionRestartPattern();  // template ""
const Regex& uncertaintyPhrasePattern();  // template "uncertain"
const Regex& correctionNoPattern();       // template " "
const Regex& politeWishPattern();         // template "" ("it would be great if we could …")
const Regex& politeRequestPattern();      // template "$1you " ("could you …")
const Regex& toSayFramingPattern();       // template "$1$2 " ("needless to say, …")
const Regex& tryingToSayFramingPattern(); // template "" ("what I'm trying to say")
// The speech-frame pattern replaced by "$1$2 ", then the trying-to-say pattern removed.
icu::UnicodeString withoutSpeechFraming(const icu::UnicodeString& text);

// Hedge normalisation, after the two framing patterns above.
const Regex& notSurePattern();           // template "might"
const Regex& probablyShouldPattern();    // template "should probably"
const Regex& retractedProbablyPattern(); // template ""
const Regex& notProbablyPattern();       // template "not"
const Regex& uncertaintyPattern();       // template "might", presence-only mode only

// Extractions.
const Regex& quantityPattern();
const Regex& quotedTextPattern(); // passage in group 1 (straight quotes) or 2 (curly quotes)
// Link, e-mail address, snake-case, camel-case and dotted identifiers, path; in this order.
const std::vector<Regex>& identifierPatterns();
const Regex& dottedNamePattern();
const Regex& dottedNumberPattern();
const Regex& spokenDottedPattern();
const Regex& spokenNumberPattern();
const Regex& spokenVersionPattern();
const Regex& properNamePattern();
const Regex& wordPattern();

// probe.find(text), for a case-insensitive probe that cannot match without one of `words` (folded
// case) in it: a text whose case fold holds none of them is not searched by the probe.
bool probeFinds(const Regex& probe, const icu::UnicodeString& text,
                std::initializer_list<std::u16string_view> words);

// Whether the UTF-16 text at `at` may open with `word` (ASCII, lower case): it does in ASCII
// case-insensitively, or a character outside ASCII comes first, which may fold to the rest.
// Inline: the scans below call it for every character.
inline bool mayOpenWithWord(const char16_t* units, int32_t length, int32_t at, std::u16string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i, ++at) {
        if (at >= length)
            return false;
        char16_t unit = units[at];
        if (unit >= 0x80)
            return true;
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        if (unit != word[i])
            return false;
    }
    return true;
}
// Whether an ASCII letter or digit ends just before `at`, so no word can open there.
inline bool followsAsciiLetterOrDigit(const char16_t* units, int32_t at) {
    if (at <= 0)
        return false;
    const char16_t c = units[at - 1];
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Every place where a case-insensitive match of a pattern that opens on one of `words` (ASCII,
// lower case, each standing after no letter or digit) can begin, and perhaps more: where the text
// there reads as the start of one of the words in ASCII, or where a character outside ASCII leaves
// it open. Handing these to Regex::replaceAllStartingAt spares a scan of every character.
std::vector<int32_t> wordOpeningStarts(const icu::UnicodeString& text,
                                       std::initializer_list<std::u16string_view> words);
// Where each of `marks` stands in the text, ascending, each place once.
std::vector<int32_t> markPositions(const icu::UnicodeString& text, std::u16string_view marks);
// The start of the text and every place after one of `marks`: where a pattern that opens on
// "^" or on a look-behind for one of those marks can begin.
std::vector<int32_t> startsAfterMarks(const icu::UnicodeString& text, std::u16string_view marks);
// The start of the text and every place of one of `marks`.
std::vector<int32_t> startsAtMarks(const icu::UnicodeString& text, std::u16string_view marks);

// --- Phrase-pattern cache -------------------------------------------------------------------

// "(?i)(?<![\p{L}\p{N}])" + the phrase escaped for literal matching + "(?![\p{L}\p{N}])".
// A space in the phrase matches exactly one space.
icu::UnicodeString phrasePatternSource(std::string_view phrase);
// A marker phrase compiled once, with its opening word's key for WordRunIndex (none when the
// phrase must be searched everywhere).
struct PhrasePattern {
    Regex regex;
    std::optional<std::uint64_t> openingKey;
};

// The compiled pattern of a phrase of any marker list above; null for any other phrase.
const PhrasePattern* cachedPhrase(std::string_view phrase);
const Regex* cachedPhrasePattern(std::string_view phrase);

} // namespace tolvane::validator
