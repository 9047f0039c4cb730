#include "polish/ValidatorTokens.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "base/Text.h"
#include "polish/SharedReadings.h"
#include "polish/TextNormalization.h"

namespace tolvane::validator {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A range boundary that falls between the two halves of a surrogate pair.
bool splitsSurrogatePair(const icu::UnicodeString& text, int32_t offset) {
    return offset > 0 && offset < text.length() && U16_IS_TRAIL(text.charAt(offset)) &&
           U16_IS_LEAD(text.charAt(offset - 1));
}

// The comparison fold of text[start, end), written into `word`: ASCII is lower-cased as it is
// read, anything else goes through the full fold.
void foldWordAt(const icu::UnicodeString& text, int32_t start, int32_t end, std::string& word) {
    const char16_t* units = text.getBuffer();
    word.resize(static_cast<std::size_t>(end - start));
    for (int32_t at = start; at < end; ++at) {
        const char16_t unit = units[at];
        if (unit >= 0x80) {
            word = foldedWord(icu::UnicodeString(text, start, end - start));
            return;
        }
        word[static_cast<std::size_t>(at - start)] =
            static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
    }
}

} // namespace

// --- Small helpers --------------------------------------------------------------------------

std::string foldedWord(std::string_view word) {
    if (isAscii(word)) {
        std::string lower(word);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        // The full fold also trims and collapses white space; a word rarely has any.
        if (lower.find_first_of(" \t\n\r\v\f") == std::string::npos)
            return lower;
    }
    return sharedWordFold(word);
}

std::string asciiLowered(const char16_t* units, Utf16Range range) {
    std::string lowered(static_cast<std::size_t>(range.length), '\0');
    for (int32_t i = 0; i < range.length; ++i) {
        const char16_t unit = units[range.location + i];
        lowered[static_cast<std::size_t>(i)] =
            static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
    }
    return lowered;
}

std::string foldedWord(const icu::UnicodeString& word) {
    return foldedWord(text::toUtf8(word));
}

std::optional<icu::UnicodeString> pieceOf(const icu::UnicodeString& text, Utf16Range range) {
    if (range.location < 0 || range.length < 0 || range.end() > text.length())
        return std::nullopt;
    if (splitsSurrogatePair(text, range.location) || splitsSurrogatePair(text, range.end()))
        return std::nullopt;
    return icu::UnicodeString(text, range.location, range.length);
}

icu::UnicodeString textBetween(const icu::UnicodeString& text, int32_t from, int32_t to) {
    from = std::clamp(from, 0, text.length());
    to = std::clamp(to, 0, text.length());
    if (to <= from)
        return {};
    return icu::UnicodeString(text, from, to - from);
}

bool isClauseBreak(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u'\n';
}

bool containsClauseBreak(const icu::UnicodeString& piece) {
    for (int32_t i = 0; i < piece.length(); ++i)
        if (isClauseBreak(piece.charAt(i)))
            return true;
    return false;
}

bool containsLetter(std::string_view utf8) {
    if (isAscii(utf8))
        return std::any_of(utf8.begin(), utf8.end(),
                           [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    const icu::UnicodeString text = text::toUnicode(utf8);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        if ((U_GET_GC_MASK(text.char32At(i)) & U_GC_L_MASK) != 0)
            return true;
    return false;
}

int markerCount(const PhraseList& phrases, const icu::UnicodeString& text) {
    return static_cast<int>(markerMatches(std::span<const PhraseList>(&phrases, 1), text).size());
}

int markerCount(const PhraseList& phrases, const icu::UnicodeString& text, const WordRunIndex& runs) {
    return static_cast<int>(markerMatches(std::span<const PhraseList>(&phrases, 1), text, runs).size());
}

std::string quotedList(const std::vector<std::string>& items) {
    std::vector<std::string> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    std::string result = "[";
    for (std::size_t i = 0; i < sorted.size(); ++i)
        result += (i == 0 ? "\"" : ", \"") + sorted[i] + "\"";
    return result + "]";
}

// --- Tokens ---------------------------------------------------------------------------------

namespace {

// The scanners below read the text's UTF-16 buffer directly: every text of a validation is
// tokenised, and a call into the string class for each character costs more than the test.
struct Units {
    const char16_t* units;
    int32_t length;

    explicit Units(const icu::UnicodeString& text) : units(text.getBuffer()), length(text.length()) {
        if (!units)
            length = 0;
    }

    // The code point at `at`, read as UnicodeString::char32At reads it.
    UChar32 codePointAt(int32_t at) const {
        UChar32 c = 0;
        U16_GET(units, 0, at, length, c);
        return c;
    }

    int32_t afterCodePoint(int32_t at) const { return validator::afterCodePoint(units, length, at); }

    bool isWordCharacterAt(int32_t at) const {
        if (at >= length)
            return false;
        const char16_t unit = units[at];
        if (unit < 0x80)
            return isAsciiLetterOrDigit(unit);
        return isLetterOrNumber(codePointAt(at));
    }

    int32_t afterWordRun(int32_t at) const {
        while (isWordCharacterAt(at))
            at = afterCodePoint(at);
        return at;
    }

    // The end of the token that begins at `start`, a word character.
    int32_t tokenEnd(int32_t start) const {
        int32_t at = afterWordRun(start);
        if (at < length && (units[at] == u'\'' || units[at] == u'\u2019') && isWordCharacterAt(at + 1))
            at = afterWordRun(at + 1);
        return at;
    }

    std::optional<Utf16Range> nextToken(int32_t from) const {
        int32_t at = std::max(from, 0);
        while (at < length && !isWordCharacterAt(at))
            at = afterCodePoint(at);
        if (at >= length)
            return std::nullopt;
        return Utf16Range{at, tokenEnd(at) - at};
    }
};

} // namespace

std::vector<WordToken> wordTokens(const icu::UnicodeString& text) {
    // What the word pattern finds, scanned by hand: every text of a validation is tokenised
    // several times over. A run of letters and numbers, and when an apostrophe and another run
    // follow it, that apostrophe and run too.
    // The ranges are found first, so the tokens, each holding its word, are made once in place
    // instead of moved each time the list grows.
    // Tokens are parted by at least one character, so half the text bounds their number.
    const Units units(text);
    std::vector<Utf16Range> ranges;
    ranges.reserve(static_cast<std::size_t>(units.length / 2 + 1));
    for (int32_t from = 0; const auto range = units.nextToken(from);) {
        ranges.push_back(*range);
        from = range->end();
    }
    // Reserved rather than sized: sizing would clear the whole block before each token is made.
    std::vector<WordToken> tokens;
    tokens.reserve(ranges.size());
    for (const Utf16Range& range : ranges) {
        WordToken& token = tokens.emplace_back(WordToken{{}, range});
        foldWordAt(text, range.location, range.end(), token.value);
    }
    return tokens;
}

std::optional<Utf16Range> nextWordTokenRange(const icu::UnicodeString& text, int32_t from) {
    return Units(text).nextToken(from);
}

std::optional<std::string> contentWordKey(std::string_view word) {
    // Every word the tables say something about, with its key: none for the excluded words, the
    // class word for a verb form. One lookup instead of four, for the most frequent question.
    static const std::unordered_map<std::string, std::optional<std::string>> known = [] {
        std::unordered_map<std::string, std::optional<std::string>> table;
        for (const auto& [form, verbClass] : communicationVerbClasses())
            table[form] = verbClass;
        for (const WordSet* excluded : {&functionWords(), &emphasisFillers(), &relationshipMarkerWords()})
            for (const std::string& each : *excluded)
                table[each] = std::nullopt;
        return table;
    }();
    std::string folded = foldedWord(word);
    if (const auto found = known.find(folded); found != known.end())
        return found->second;
    if (folded.empty() || !containsLetter(folded))
        return std::nullopt;
    return folded;
}

bool isSentenceStart(const icu::UnicodeString& text, int32_t position) {
    int32_t at = std::clamp(position, 0, text.length());
    bool skippedQuote = false;
    while (at > 0) {
        const int32_t previous = text.moveIndex32(at, -1);
        const UChar32 c = text.char32At(previous);
        if (u_isUWhiteSpace(c)) {
            at = previous;
        } else if (isQuoteCharacter(static_cast<char32_t>(c))) {
            skippedQuote = true;
            at = previous;
        } else {
            return skippedQuote || c == u'.' || c == u'!' || c == u'?';
        }
    }
    return true;
}

namespace {

constexpr int32_t notYetKnown = -2;

} // namespace

ContentWordIndex::ContentWordIndex(const icu::UnicodeString& text, const std::vector<WordToken>& tokens)
    : text_(text), tokens_(tokens) {}

std::size_t ContentWordIndex::firstTokenFrom(int32_t offset) const {
    // Tokens are in text order, so a walk after a span starts at the first one at or after it.
    const auto first = std::lower_bound(tokens_.begin(), tokens_.end(), offset,
                                        [](const WordToken& t, int32_t at) { return t.range.location < at; });
    return static_cast<std::size_t>(first - tokens_.begin());
}

bool ContentWordIndex::isMarker(std::size_t index) const {
    return relationshipMarkerWords().contains(tokens_[index].value);
}

bool ContentWordIndex::breakBefore(std::size_t index) const {
    const int32_t from = std::max(tokens_[index - 1].range.end(), 0);
    for (int32_t at = tokens_[index].range.location; at > from;)
        if (isClauseBreak(text_.charAt(--at)))
            return true;
    return false;
}

std::string ContentWordIndex::keyAt(std::size_t index) const {
    return contentWordKey(tokens_[index].value).value_or(std::string());
}

std::optional<int32_t> ContentWordIndex::decidedAt(const std::vector<int32_t>& answers, std::size_t index) const {
    if (answers[index] != notYetKnown)
        return answers[index];
    if (isMarker(index))
        return -1;
    if (contentWordKey(tokens_[index].value))
        return static_cast<int32_t>(index);
    return std::nullopt;
}

int32_t ContentWordIndex::forwardFrom(std::vector<int32_t>& answers, std::size_t index, bool withinClause) {
    if (answers.empty())
        answers.assign(tokens_.size(), notYetKnown);
    std::size_t at = index;
    int32_t answer = -1;
    bool decided = false;
    for (; at < tokens_.size(); ++at) {
        if (withinClause && at > index && breakBefore(at))
            break;
        if (const auto found = decidedAt(answers, at)) {
            answer = *found;
            decided = true;
            break;
        }
    }
    // Every token passed on the way has the same answer; a token past a clause break has its own.
    for (std::size_t passed = index; passed < (decided ? at + 1 : at); ++passed)
        answers[passed] = answer;
    return answer;
}

int32_t ContentWordIndex::nextFrom(std::size_t index) {
    return forwardFrom(next_, index, false);
}

int32_t ContentWordIndex::nextInClauseFrom(std::size_t index) {
    return forwardFrom(nextInClause_, index, true);
}

int32_t ContentWordIndex::previousFrom(std::size_t index) {
    if (previous_.empty())
        previous_.assign(tokens_.size(), notYetKnown);
    std::size_t at = index;
    int32_t answer = -1;
    for (;; --at) {
        if (const auto decided = decidedAt(previous_, at)) {
            answer = *decided;
            break;
        }
        if (at == 0 || breakBefore(at))
            break;
    }
    for (std::size_t passed = at; passed <= index; ++passed)
        previous_[passed] = answer;
    return answer;
}

std::vector<std::string> ContentWordIndex::after(Utf16Range span, int limit) {
    std::vector<std::string> keys;
    if (limit <= 0)
        return keys;
    for (int32_t found = nextFrom(firstTokenFrom(span.end())); found >= 0;
         found = nextFrom(static_cast<std::size_t>(found) + 1)) {
        keys.push_back(keyAt(static_cast<std::size_t>(found)));
        if (static_cast<int>(keys.size()) >= limit)
            break;
    }
    return keys;
}

std::vector<std::string> ContentWordIndex::afterInClause(Utf16Range span, int limit) {
    std::vector<std::string> keys;
    if (limit <= 0)
        return keys;
    const std::size_t first = firstTokenFrom(span.end());
    if (first >= tokens_.size())
        return keys;
    // The clause may end between the span and the first token after it.
    for (int32_t at = std::clamp(span.end(), 0, text_.length());
         at < std::min(tokens_[first].range.location, text_.length()); ++at)
        if (isClauseBreak(text_.charAt(at)))
            return keys;
    for (int32_t found = nextInClauseFrom(first); found >= 0;) {
        const auto index = static_cast<std::size_t>(found);
        keys.push_back(keyAt(index));
        if (static_cast<int>(keys.size()) >= limit || index + 1 >= tokens_.size() || breakBefore(index + 1))
            break;
        found = nextInClauseFrom(index + 1);
    }
    return keys;
}

std::vector<std::string> ContentWordIndex::before(int32_t location, int limit) {
    std::vector<std::string> keys;
    if (limit <= 0)
        return keys;
    // The walk starts at the last token that ends at or before `location`, unless a clause break
    // stands between the two.
    const auto following = std::upper_bound(tokens_.begin(), tokens_.end(), location,
                                            [](int32_t at, const WordToken& t) { return at < t.range.end(); });
    if (following == tokens_.begin())
        return keys;
    const auto last = static_cast<std::size_t>(following - tokens_.begin()) - 1;
    for (int32_t at = std::clamp(location, 0, text_.length()); at > std::max(tokens_[last].range.end(), 0);)
        if (isClauseBreak(text_.charAt(--at)))
            return keys;
    for (int32_t found = previousFrom(last); found >= 0;) {
        const auto index = static_cast<std::size_t>(found);
        keys.push_back(keyAt(index));
        if (static_cast<int>(keys.size()) >= limit || index == 0 || breakBefore(index))
            break;
        found = previousFrom(index - 1);
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

std::optional<BoundContentWord> ContentWordIndex::bound(Utf16Range span) {
    if (auto following = after(span, 1); !following.empty())
        return BoundContentWord{std::move(following.front()), WordSide::before};
    if (auto preceding = before(span.location, 1); !preceding.empty())
        return BoundContentWord{std::move(preceding.front()), WordSide::after};
    return std::nullopt;
}

namespace {

// A marker phrase tried at run starts in text order, as Regex::findAllStartingAt tries its
// pattern "(?i)(?<![\p{L}\p{N}])" + phrase + "(?![\p{L}\p{N}])". Where the phrase, the text it
// would cover and the characters on either side are all ASCII, case-insensitive matching is
// ASCII lower-casing and the guards are ASCII letters and digits, so the answer is read off the
// text directly; anywhere else (case folding that changes lengths, marks the guards' case closure
// may hold) the pattern itself decides.
class PhraseAtStarts {
public:
    PhraseAtStarts(const Regex& regex, std::string_view phrase, const icu::UnicodeString& text)
        : regex_(regex), text_(text), units_(text.getBuffer()), length_(units_ ? text.length() : 0) {
        ascii_ = std::all_of(phrase.begin(), phrase.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii_)
            for (const char c : phrase)
                lower_.push_back(static_cast<char16_t>(lowerAscii(static_cast<char16_t>(c))));
    }

    std::optional<Utf16Range> matchAt(int32_t start) {
        if (start < searched_ || start > length_)
            return std::nullopt;
        std::optional<Utf16Range> range;
        switch (decidedByHand(start)) {
        case Decision::match:
            range = Utf16Range{start, static_cast<int32_t>(lower_.size())};
            break;
        case Decision::noMatch:
            break;
        case Decision::undecided:
            range = byPattern(start);
            break;
        }
        if (range)
            searched_ = std::max(range->end(), start + 1);
        return range;
    }

private:
    static char16_t lowerAscii(char16_t unit) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    }

    enum class Decision { match, noMatch, undecided };

    // Whether the phrase matches at `start`, when that can be read off the text.
    Decision decidedByHand(int32_t start) const {
        if (!ascii_ || lower_.empty())
            return Decision::undecided;
        const auto phraseLength = static_cast<int32_t>(lower_.size());
        if (start > 0) {
            const char16_t before = units_[start - 1];
            if (before >= 0x80)
                return Decision::undecided;
            if (isAsciiLetterOrDigit(before))
                return Decision::noMatch;
        }
        // Every unit the comparison reads, and the one after it, must be ASCII to decide here.
        const int32_t end = start + phraseLength;
        for (int32_t at = start; at < std::min(end + 1, length_); ++at)
            if (units_[at] >= 0x80)
                return Decision::undecided;
        if (end > length_)
            return Decision::noMatch;
        for (int32_t i = 0; i < phraseLength; ++i)
            if (lowerAscii(units_[start + i]) != lower_[static_cast<std::size_t>(i)])
                return Decision::noMatch;
        if (end < length_ && isAsciiLetterOrDigit(units_[end]))
            return Decision::noMatch;
        return Decision::match;
    }

    // One matcher serves every place the hand reading leaves open: a text dense with a phrase's
    // opening word can leave thousands.
    std::optional<Utf16Range> byPattern(int32_t start) {
        if (!anchored_)
            anchored_.emplace(regex_, text_);
        const std::optional<RegexMatch> match = anchored_->matchAt(start);
        if (!match)
            return std::nullopt;
        return match->range();
    }

    const Regex& regex_;
    const icu::UnicodeString& text_;
    const char16_t* units_;
    int32_t length_;
    bool ascii_ = false;
    std::u16string lower_;
    int32_t searched_ = 0;
    std::optional<RegexAnchoredMatcher> anchored_;
};

} // namespace

std::vector<MarkerMatch> markerMatches(std::span<const PhraseList> markerSets,
                                       const icu::UnicodeString& text) {
    if (text.isEmpty())
        return {};
    return markerMatches(markerSets, text, *sharedWordRunIndex(text));
}

std::vector<MarkerMatch> markerMatches(std::span<const PhraseList> markerSets, const icu::UnicodeString& text,
                                       const WordRunIndex& runs) {
    std::vector<MarkerMatch> found;
    if (text.isEmpty())
        return found;
    for (std::size_t setIndex = 0; setIndex < markerSets.size(); ++setIndex) {
        for (const std::string& phrase : markerSets[setIndex]) {
            const PhrasePattern* pattern = cachedPhrase(phrase);
            // A phrase outside the validator's own lists is compiled on the spot, same shape.
            std::optional<PhrasePattern> uncached;
            if (!pattern)
                pattern = &uncached.emplace(
                    PhrasePattern{Regex(phrasePatternSource(phrase)), WordRunIndex::openingKey(phrase)});
            // A whole-word phrase can only begin where a run of its opening word does.
            if (!pattern->openingKey) {
                for (const RegexMatch& match : pattern->regex.findAll(text))
                    if (match.range().length > 0)
                        found.push_back(MarkerMatch{static_cast<int>(setIndex), match.range()});
                continue;
            }
            PhraseAtStarts matcher(pattern->regex, phrase, text);
            runs.forEachStartOf(*pattern->openingKey, [&](int32_t start) {
                if (const auto range = matcher.matchAt(start); range && range->length > 0)
                    found.push_back(MarkerMatch{static_cast<int>(setIndex), *range});
            });
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const MarkerMatch& a, const MarkerMatch& b) {
        if (a.range.location != b.range.location)
            return a.range.location < b.range.location;
        return a.range.length > b.range.length;
    });
    // Every survivor starts at or before the current match, so only the furthest end matters.
    std::vector<MarkerMatch> survivors;
    int32_t furthestEnd = -1;
    for (const MarkerMatch& match : found) {
        if (match.range.location < furthestEnd)
            continue;
        survivors.push_back(match);
        furthestEnd = std::max(furthestEnd, match.range.end());
    }
    return survivors;
}

// --- Word counts and names ------------------------------------------------------------------

CountMap wordCounts(const icu::UnicodeString& text) {
    return wordCountsInFold(TextNormalization::comparisonFold(text), {});
}

// With no `words`, every word is counted.
CountMap wordCountsInFold(const icu::UnicodeString& folded, const std::set<std::string>& words) {
    // Each word is found by its hash and tallied by it: a text has thousands of words and few
    // distinct ones, and the ordered set and map compared strings at every level of their trees.
    const std::unordered_set<std::string_view> wanted(words.begin(), words.end());
    std::unordered_map<std::string, int> tally;
    // Read straight from the buffer, run by run: both folded texts are tested character by
    // character.
    const Units units(folded);
    std::string word;
    for (int32_t at = 0; at < units.length;) {
        if (!units.isWordCharacterAt(at)) {
            at = units.afterCodePoint(at);
            continue;
        }
        const int32_t start = at;
        at = units.afterWordRun(at);
        // Most words are ASCII, which needs no conversion.
        word.resize(static_cast<std::size_t>(at - start));
        for (int32_t unit = start; unit < at; ++unit) {
            if (units.units[unit] >= 0x80) {
                word = text::toUtf8(icu::UnicodeString(folded, start, at - start));
                break;
            }
            word[static_cast<std::size_t>(unit - start)] = static_cast<char>(units.units[unit]);
        }
        if (words.empty() || wanted.contains(word))
            ++tally[word];
    }
    return CountMap(tally.begin(), tally.end());
}

std::vector<WordToken> properNameOccurrences(const icu::UnicodeString& text) {
    const std::vector<RegexMatch> matches = properNamePattern().findAll(text);
    std::vector<WordToken> names;
    names.reserve(matches.size());
    const char16_t* units = text.getBuffer();
    for (const RegexMatch& match : matches) {
        const auto piece = pieceOf(text, match.range());
        if (!piece)
            continue;
        // The pattern takes ASCII letters, which fold to their lower case; a word with a lower-case
        // letter is capitalised rather than all capitals. A dense text names thousands of times,
        // and the general fold and upper-casing cost more than the rest of this together.
        const Utf16Range range = match.range();
        const char16_t* first = units + range.location;
        const char16_t* last = first + range.length;
        std::string folded;
        bool isCapitalisedWord = false;
        if (std::all_of(first, last, isAsciiLetter)) {
            folded = asciiLowered(units, range);
            isCapitalisedWord = std::any_of(first, last, [](char16_t unit) { return unit >= u'a' && unit <= u'z'; });
        } else {
            const std::string candidate = text::toUtf8(*piece);
            folded = foldedWord(candidate);
            isCapitalisedWord = candidate != text::uppercased(candidate);
        }
        if (isCapitalisedWord && isSentenceStart(text, range.location) && sentenceInitialCommonWords().contains(folded))
            continue;
        names.push_back(WordToken{std::move(folded), range});
    }
    return names;
}

} // namespace tolvane::validator
