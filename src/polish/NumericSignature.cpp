#include "polish/NumericSignature.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <utility>

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/AsciiUnits.h"
#include "polish/QuantityScan.h"
#include "polish/SharedReadings.h"

namespace tolvane::validator {

namespace {

void replaceAllOccurrences(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool onlyWhitespaceAndHyphens(const icu::UnicodeString& piece) {
    for (int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1)) {
        const UChar32 c = piece.char32At(i);
        if (c != u'-' && !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

// Whether `word` can be an ordinal word at all, by its length and last letter: a dense text asks
// it of every word, and a lookup in the table costs more than this look.
bool mayBeOrdinalWord(const std::string& word) {
    struct Shape {
        std::size_t shortest = std::numeric_limits<std::size_t>::max();
        std::size_t longest = 0;
        std::bitset<256> lastBytes;
    };
    static const Shape shape = [] {
        Shape built;
        for (const auto& [ordinal, digits] : ordinalWordValues()) {
            built.shortest = std::min(built.shortest, ordinal.size());
            built.longest = std::max(built.longest, ordinal.size());
            built.lastBytes.set(static_cast<unsigned char>(ordinal.back()));
        }
        return built;
    }();
    return word.size() >= shape.shortest && word.size() <= shape.longest &&
           shape.lastBytes.test(static_cast<unsigned char>(word.back()));
}

// The key of a word token for the numeric signatures: scale words that stayed spelled out and
// ordinal words that qualify the next word; none for anything else, including "one".
std::optional<std::string> wordTokenKey(std::size_t index, const std::vector<WordToken>& tokens,
                                        const icu::UnicodeString& text) {
    const std::string& value = tokens[index].value;
    // Every number and ordinal word is three letters long at least.
    if (value.size() < 3 || value == "one")
        return std::nullopt;
    if (numberWords().contains(value))
        return "word:" + value;
    if (auto digits = ordinalWordValue(index, tokens, text))
        return "ordinal:" + *digits;
    return std::nullopt;
}

// Technical tokens out first, so a version or decimal is guarded as a literal, not a number.
icu::UnicodeString numbersReadable(const icu::UnicodeString& text) {
    return replaceSpokenNumbers(sharedTechnicalReplacement(text)->text);
}

} // namespace

std::string normalizeQuantity(std::string_view matchedText) {
    // Most quantities of a dense text are bare numbers, which are their own key.
    if (std::all_of(matchedText.begin(), matchedText.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-'; }))
        return std::string(matchedText);
    std::string key = text::lowercased(matchedText);
    key.erase(std::remove(key.begin(), key.end(), ','), key.end());
    // The pattern lets any white space stand between a number and its unit.
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !isAsciiWhiteSpace(byte);
    });
    if (!plain) {
        std::string compact;
        for (const std::string& piece : text::splitOnWhitespace(key))
            compact += piece;
        key = std::move(compact);
    }

    replaceAllOccurrences(key, "percent", "%");
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> timeForms{{
        {"a.m.", "am"},
        {"p.m.", "pm"},
        {"a.m", "am"},
        {"p.m", "pm"},
        {"am.", "am"},
        {"pm.", "pm"},
    }};
    for (const auto& [from, to] : timeForms)
        replaceAllOccurrences(key, from, to);

    // Only a key that holds an ordinal's suffix is handed to the pattern: a dense text holds
    // thousands of bare numbers, and a pattern run costs more than the rest of this together.
    static const Regex ordinal("^(\\d+)(?:st|nd|rd|th)$");
    const bool maySayOrdinal = key.find("st") != std::string::npos || key.find("nd") != std::string::npos ||
                               key.find("rd") != std::string::npos || key.find("th") != std::string::npos;
    if (maySayOrdinal) {
        const icu::UnicodeString unicodeKey = text::toUnicode(key);
        if (const auto match = ordinal.find(unicodeKey); match && match->groups[1])
            if (const auto digits = pieceOf(unicodeKey, *match->groups[1]))
                return "ordinal:" + text::toUtf8(*digits);
    }

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> currencies{{
        {"dollars", "$"},
        {"dollar", "$"},
        {"euros", "€"},
        {"euro", "€"},
        {"pounds", "£"},
        {"pound", "£"},
    }};
    for (const auto& [suffix, symbol] : currencies)
        if (endsWith(key, suffix))
            return std::string(symbol) + key.substr(0, key.size() - suffix.size());
    return key;
}

bool spokenOneIsNumber(const icu::UnicodeString& text, Utf16Range range) {
    // The word pattern's next match, found by hand, and the gap read in place: a dense text says
    // "one" thousands of times.
    const int32_t from = std::clamp(range.end(), 0, text.length());
    const auto next = nextWordTokenRange(text, from);
    if (!next)
        return false;
    const char16_t* units = text.getBuffer();
    if (std::any_of(units + from, units + next->location, isClauseBreak))
        return false;
    const auto word = pieceOf(text, *next);
    return word && contentWordKey(text::toUtf8(*word)).has_value();
}

namespace {

// A spoken number word found in a text, in lower case, with its digits.
struct SpokenNumberWord {
    Utf16Range range;
    std::string word;
    const std::string& digits;
};

// What spokenNumberPattern finds at `starts`, as findAllStartingAt tries it. A number word is a
// whole run of letters between guards, so where the run and the characters on either side are
// ASCII the answer is read off the text; elsewhere (case folding outside ASCII, letters the
// guards' case closure may hold) the pattern decides. A text can say "one" thousands of times.
std::vector<SpokenNumberWord> spokenNumberWords(const icu::UnicodeString& text, const std::vector<int32_t>& starts) {
    std::vector<SpokenNumberWord> found;
    found.reserve(starts.size());
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    std::optional<RegexAnchoredMatcher> pattern;
    int32_t searched = 0;
    for (const int32_t start : starts) {
        if (start < searched || start >= length)
            continue;
        int32_t end = start;
        while (end < length && isAsciiLetterOrDigit(units[end]))
            ++end;
        const bool decidedByHand = (start == 0 || units[start - 1] < 0x80) && (end == length || units[end] < 0x80);
        if (decidedByHand) {
            if (start > 0 && isAsciiLetterOrDigit(units[start - 1]))
                continue;
            std::string word = asciiLowered(units, Utf16Range{start, end - start});
            const auto digits = numberWordValues().find(word);
            if (digits == numberWordValues().end())
                continue;
            found.push_back(SpokenNumberWord{Utf16Range{start, end - start}, std::move(word), digits->second});
            searched = end;
            continue;
        }
        if (!pattern)
            pattern.emplace(spokenNumberPattern(), text);
        const auto match = pattern->matchAt(start);
        if (!match)
            continue;
        searched = std::max(match->range().end(), start + 1);
        const auto piece = pieceOf(text, match->range());
        if (!piece)
            continue;
        std::string word = text::lowercased(text::toUtf8(*piece));
        if (const auto digits = numberWordValues().find(word); digits != numberWordValues().end())
            found.push_back(SpokenNumberWord{match->range(), std::move(word), digits->second});
    }
    return found;
}

} // namespace

icu::UnicodeString replaceSpokenNumbers(const icu::UnicodeString& text) {
    // A number word stands alone as a whole run of letters, so only such runs are tried.
    static const std::vector<std::uint64_t> numberWordKeys = [] {
        std::vector<std::uint64_t> keys;
        for (const auto& [word, digits] : numberWordValues())
            keys.push_back(WordRunIndex::openingKey(word).value_or(0));
        return keys;
    }();
    const std::vector<SpokenNumberWord> matches =
        spokenNumberWords(text, sharedWordRunIndex(text)->startsOfAny(numberWordKeys));
    if (matches.empty())
        return text;
    // Written out front to back in one pass (replacing in place moves the rest of the text once
    // per number); the test for "one" reads the text as it was.
    icu::UnicodeString result;
    int32_t copied = 0;
    for (const auto& [range, word, digits] : matches) {
        if (word == "one" && !spokenOneIsNumber(text, range))
            continue;
        result.append(text, copied, range.location - copied);
        result.append(text::toUnicode(digits));
        copied = range.end();
    }
    result.append(text, copied, text.length() - copied);
    return result;
}

std::optional<std::string> ordinalWordValue(std::size_t tokenIndex, const std::vector<WordToken>& tokens,
                                            const icu::UnicodeString& text) {
    if (tokenIndex + 1 >= tokens.size() || !mayBeOrdinalWord(tokens[tokenIndex].value))
        return std::nullopt;
    const WordToken& token = tokens[tokenIndex];
    const auto digits = ordinalWordValues().find(token.value);
    if (digits == ordinalWordValues().end())
        return std::nullopt;
    const WordToken& next = tokens[tokenIndex + 1];
    if (!onlyWhitespaceAndHyphens(textBetween(text, token.range.end(), next.range.location)))
        return std::nullopt;
    if (functionWords().contains(next.value) || next.value == "ago" || countNouns().contains(next.value))
        return std::nullopt;
    if (isSentenceStart(text, token.range.location))
        return std::nullopt;
    return digits->second;
}

namespace {

// A text with its numbers made readable (technical tokens out, spoken numbers as digits), with
// its quantities and word tokens and the key of each: what both signatures are read from, so the
// keys are made once for the two.
struct ReadableNumbers {
    icu::UnicodeString text;
    std::shared_ptr<const std::vector<WordToken>> sharedTokens;
    const std::vector<WordToken>& tokens;
    std::vector<std::pair<Utf16Range, std::string>> quantityKeys;
    std::vector<std::pair<std::size_t, std::string>> tokenKeys; // by token index
};

ReadableNumbers readableNumbers(const icu::UnicodeString& text) {
    icu::UnicodeString readableText = numbersReadable(text);
    const std::vector<Utf16Range> quantities = quantityMatches(readableText);
    auto tokens = sharedWordTokens(readableText);
    const std::vector<WordToken>& tokenList = *tokens;
    ReadableNumbers readable{std::move(readableText), std::move(tokens), tokenList, {}, {}};
    readable.quantityKeys.reserve(quantities.size());
    for (const Utf16Range& range : quantities)
        if (const auto piece = pieceOf(readable.text, range))
            readable.quantityKeys.emplace_back(range, normalizeQuantity(text::toUtf8(*piece)));
    for (std::size_t index = 0; index < readable.tokens.size(); ++index)
        if (auto key = wordTokenKey(index, readable.tokens, readable.text))
            readable.tokenKeys.emplace_back(index, std::move(*key));
    return readable;
}

CountMap signatureOf(const ReadableNumbers& readable) {
    CountMap signature;
    for (const auto& [range, key] : readable.quantityKeys)
        ++signature[key];
    for (const auto& [index, key] : readable.tokenKeys)
        ++signature[key];
    return signature;
}

CountMap bindingSignatureOf(const ReadableNumbers& readable) {
    ContentWordIndex contentWords(readable.text, readable.tokens);
    CountMap signature;
    // One key written in place per number: a dense text has thousands, most of them alike.
    std::string composed;
    const auto count = [&](const std::string& key, Utf16Range range) {
        const auto bound = contentWords.bound(range);
        composed.assign(key).append("|").append(bound ? bound->key : std::string());
        if (const auto found = signature.find(composed); found != signature.end())
            ++found->second;
        else
            signature.emplace(composed, 1);
    };
    for (const auto& [range, key] : readable.quantityKeys)
        count(key, range);
    for (const auto& [index, key] : readable.tokenKeys)
        count(key, readable.tokens[index].range);
    return signature;
}

} // namespace

CountMap numericSignature(const icu::UnicodeString& text) {
    return signatureOf(readableNumbers(text));
}

CountMap numericBindingSignature(const icu::UnicodeString& text) {
    return bindingSignatureOf(readableNumbers(*sharedWithoutSpeechFraming(text)));
}

NumericSignatures numericSignatures(const icu::UnicodeString& text) {
    const ReadableNumbers readable = readableNumbers(text);
    // The bindings read the text without its framing talk, which most texts do not have.
    const icu::UnicodeString unframed = *sharedWithoutSpeechFraming(text);
    return NumericSignatures{signatureOf(readable), unframed == text
                                                        ? bindingSignatureOf(readable)
                                                        : bindingSignatureOf(readableNumbers(unframed))};
}

CountMap stripBindings(const CountMap& bindings) {
    CountMap stripped;
    for (const auto& [key, count] : bindings)
        stripped[key.substr(0, key.find('|'))] += count;
    return stripped;
}

} // namespace tolvane::validator
