#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "base/Regex.h"
#include "polish/AsciiUnits.h"
#include "polish/ValidatorTables.h"
#include "polish/WordRunIndex.h"

// The text machinery every signature of the output validator is built from: word tokens with
// their positions, content-word keys, sentence starts, marker matches, technical tokens, word
// counts and proper-name occurrences. Texts are ICU strings because every position here is a
// UTF-16 offset as the regular-expression engine reports it. All functions are pure.
namespace tolvane::validator {

// A signature of a text for one check: normalised key → positive count. Ordered by key, which
// for UTF-8 keys is code-point order, the order details are written in.
using CountMap = std::map<std::string, int>;

// units[range] with [A-Z] lower-cased, for a range the caller knows to be ASCII: the scanners
// read a word's key off the text this way instead of through the general fold.
std::string asciiLowered(const char16_t* units, Utf16Range range);

// A word of the text: `value` is its comparison fold, `range` where it stands.
struct WordToken {
    std::string value;
    Utf16Range range;

    bool operator==(const WordToken&) const = default;
};
BOOST_DESCRIBE_STRUCT(WordToken, (), (value, range))

struct TechnicalTokenOccurrence {
    Utf16Range range;
    std::string canonicalValue;

    bool operator==(const TechnicalTokenOccurrence&) const = default;
};
BOOST_DESCRIBE_STRUCT(TechnicalTokenOccurrence, (), (range, canonicalValue))

// A marker phrase found in a text: which of the given marker sets it belongs to, and where.
struct MarkerMatch {
    int setIndex = 0;
    Utf16Range range;

    bool operator==(const MarkerMatch&) const = default;
};
BOOST_DESCRIBE_STRUCT(MarkerMatch, (), (setIndex, range))

// Where a span stands relative to the content word it is bound to: `before` the word (the word
// follows the span) or `after` it.
enum class WordSide { before, after };
BOOST_DESCRIBE_ENUM(WordSide, before, after)

struct BoundContentWord {
    std::string key;
    WordSide side = WordSide::before;

    bool operator==(const BoundContentWord&) const = default;
};
BOOST_DESCRIBE_STRUCT(BoundContentWord, (), (key, side))

// A text with its technical tokens replaced by placeholders, and the "technical:" keys found.
struct TechnicalReplacement {
    icu::UnicodeString text;
    CountMap keys;
};

// --- Small helpers shared by the signatures ------------------------------------------------

// The comparison fold of one word (fast for ASCII, where it is plain lower-casing).
std::string foldedWord(std::string_view word);
std::string foldedWord(const icu::UnicodeString& word);
// The piece of `text` in `range`, or none when the range is out of bounds or splits a
// surrogate pair (such a match or token is skipped by its caller).
std::optional<icu::UnicodeString> pieceOf(const icu::UnicodeString& text, Utf16Range range);
// The text between two offsets, both clamped into the text ("" when empty or reversed).
icu::UnicodeString textBetween(const icu::UnicodeString& text, int32_t from, int32_t to);
// The offset after the code point at `at` (0 <= at < length), as moveIndex32(at, 1) but inline:
// the scanners below step through every character of every text. The first form is for scanners
// that hold the text's buffer already.
inline int32_t afterCodePoint(const char16_t* units, int32_t length, int32_t at) {
    return U16_IS_LEAD(units[at]) && at + 1 < length && U16_IS_TRAIL(units[at + 1]) ? at + 2 : at + 1;
}
inline int32_t afterCodePoint(const icu::UnicodeString& text, int32_t at) {
    const char16_t* units = text.getBuffer();
    return units ? afterCodePoint(units, text.length(), at) : at + 1;
}
// Whether `piece` holds ".", "!", "?", ";" or a line feed; whether `c` is one.
bool containsClauseBreak(const icu::UnicodeString& piece);
bool isClauseBreak(char16_t c);
bool containsLetter(std::string_view utf8);
// The number of marker matches of a single phrase list in `text`; `runs` is the text's index,
// for callers that count several lists in one text.
int markerCount(const PhraseList& phrases, const icu::UnicodeString& text);
int markerCount(const PhraseList& phrases, const icu::UnicodeString& text, const WordRunIndex& runs);
// Keys sorted ascending as a bracketed list of quoted texts: ["a", "b"].
std::string quotedList(const std::vector<std::string>& items);

// --- The token operations -------------------------------------------------------------------

std::vector<WordToken> wordTokens(const icu::UnicodeString& text);
// The first token wordTokens would find in the text from `from` on, as if the text began there.
std::optional<Utf16Range> nextWordTokenRange(const icu::UnicodeString& text, int32_t from);

// None for a function word, an emphasis filler, a one-word relationship marker or a word
// without a letter; a communication verb gives its class word; otherwise the folded word.
std::optional<std::string> contentWordKey(std::string_view word);

// `position` is a UTF-16 offset. Whitespace and quote characters before it are looked
// through; the start of the text, a skipped quote or ".", "!", "?" make a sentence start.
bool isSentenceStart(const icu::UnicodeString& text, int32_t position);

// The content words nearest to places of one text, for the checks that bind every number or
// negation of a text to a word. A walk from each place reads on until a content word comes; where
// none does (a run of bare numbers, of "not"s) it read to the text's end or start, so a text dense
// with them cost the square of its length. The index remembers each token's answer the first time
// a walk passes it, so all walks over one text together read each token once.
// It reads `text` and `tokens` (wordTokens of the text) in place: both must outlive it.
class ContentWordIndex {
public:
    ContentWordIndex(const icu::UnicodeString& text, const std::vector<WordToken>& tokens);

    // Up to `limit` content-word keys after the span; crosses sentence ends, stops at a
    // relationship marker word.
    std::vector<std::string> after(Utf16Range span, int limit);
    // Up to `limit` content-word keys after the span within its clause: stops at a clause break
    // or a relationship marker word.
    std::vector<std::string> afterInClause(Utf16Range span, int limit);
    // Up to `limit` content-word keys before `location`, in text order; stops at a clause break
    // or a relationship marker word.
    std::vector<std::string> before(int32_t location, int limit);
    // The first content word after the span, else the last one before it.
    std::optional<BoundContentWord> bound(Utf16Range span);

private:
    // The first token from `index` on with a content word, or -1 when a marker word or the end
    // comes first.
    int32_t nextFrom(std::size_t index);
    // As nextFrom, and -1 also when a clause break between two tokens comes first.
    int32_t nextInClauseFrom(std::size_t index);
    // The walk of both, remembering its answers in `answers`.
    int32_t forwardFrom(std::vector<int32_t>& answers, std::size_t index, bool withinClause);
    // The first token from `index` back with a content word, or -1 when a marker word, a clause
    // break between two tokens or the start comes first.
    int32_t previousFrom(std::size_t index);
    // What a walk learns at one token: its remembered answer, -1 at a marker word, the token
    // itself when it has a content word, or nothing (the walk goes on).
    std::optional<int32_t> decidedAt(const std::vector<int32_t>& answers, std::size_t index) const;
    // The index of the first token at or after `offset`; the token count when there is none.
    std::size_t firstTokenFrom(int32_t offset) const;
    bool isMarker(std::size_t index) const;
    // Whether a clause break stands between token index - 1 and token index.
    bool breakBefore(std::size_t index) const;
    std::string keyAt(std::size_t index) const;

    const icu::UnicodeString& text_;
    const std::vector<WordToken>& tokens_;
    std::vector<int32_t> next_;     // each token's nextFrom, once known; made on first use
    std::vector<int32_t> nextInClause_; // each token's nextInClauseFrom, once known; made on first use
    std::vector<int32_t> previous_; // each token's previousFrom, once known; made on first use
};

// Sorted by location, the longer match first at one place, and without overlaps: a match
// survives only if it meets none that survived before it.
std::vector<MarkerMatch> markerMatches(std::span<const PhraseList> markerSets,
                                       const icu::UnicodeString& text);
std::vector<MarkerMatch> markerMatches(std::span<const PhraseList> markerSets, const icu::UnicodeString& text,
                                       const WordRunIndex& runs);

std::string technicalPlaceholder(std::string_view value);
TechnicalReplacement replaceTechnicalTokens(const icu::UnicodeString& text);

// Maximal runs of letters and numbers of the folded text, counted.
CountMap wordCounts(const icu::UnicodeString& text);
// wordCounts of a text from its comparison fold, counting only the words in `words`.
CountMap wordCountsInFold(const icu::UnicodeString& folded, const std::set<std::string>& words);

std::vector<WordToken> properNameOccurrences(const icu::UnicodeString& text);

} // namespace tolvane::validator
