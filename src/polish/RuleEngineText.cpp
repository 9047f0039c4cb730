/*
 * Helpers for reading and editing ICU text by UTF-16 offset, and two ways to learn where a phrase
 * could begin before a costly pattern runs. LiteralProbe decides once, on construction, whether
 * plain ASCII comparison can be trusted for a text; if not, its queries answer "maybe" or
 * "anywhere". AsciiWordIndex hashes each run of ASCII letters and digits into a sorted list, then
 * looks a phrase up by its leading run and compares the words in place. Neither keeps the text, so
 * each query is handed it again, and the index's offsets hold only for the text it was built from.
 */
#include "polish/RuleEngineText.h"

#include "base/Log.h"
#include "polish/AsciiUnits.h"
#include "polish/CharacterSets.h"

#include <algorithm>
#include <array>

#include <string>

#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

namespace tolvane::rule_engine {

namespace {

// Characters outside ASCII that a case-insensitive match may equate with ASCII letters.
const icu::UnicodeSet& foldsIntoOtherCharacters() {
    // The set is wider than the characters that fold into ASCII: a capital "É" is in it too,
    // because folding changes it. That can only turn an exact answer into "maybe", never hide a
    // match.
    static const icu::UnicodeSet set = frozenCharacterSet(u"[[:^ASCII:]&[:Changes_When_Casefolded:]]");
    return set;
}

// A byte of UTF-8 that "\s" takes; no byte of a longer sequence is one.
bool isAsciiSeparator(char byte) {
    // The cast comes first because char may be signed, which would make bytes from 0x80 up
    // negative.
    return isAsciiWhiteSpace(static_cast<unsigned char>(byte));
}

// Every unit outside A to Z comes back unchanged, so it can be applied to half of a surrogate
// pair.
char16_t asciiLower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

// Offsets at or beyond either end count as boundaries, so callers must check the bounds
// themselves. In "a" followed by an emoji (three units), offsets 1 and 3 are boundaries and 2 is
// not.
bool onCodePointBoundary(const icu::UnicodeString& text, int32_t offset) {
    return offset <= 0 || offset >= text.length() ||
           !(U16_IS_TRAIL(text.charAt(offset)) && U16_IS_LEAD(text.charAt(offset - 1)));
}

} // namespace

icu::UnicodeString u(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The comparison is by code unit with no case folding, so the word must already be in the table's
// case.
bool isIn(const icu::UnicodeString& word, std::span<const std::u16string_view> table) {
    for (const auto entry : table)
        if (word.compare(entry.data(), static_cast<int32_t>(entry.size())) == 0)
            return true;
    return false;
}

// {"um", "uh"} gives "um|uh". Words go in unescaped, and each unit is narrowed to one char, which
// is why they must be ASCII.
std::string alternation(std::span<const std::u16string_view> words) {
    std::string result;
    for (const auto word : words) {
        if (!result.empty())
            result += '|';
        for (const char16_t unit : word)
            result += static_cast<char>(unit);
    }
    return result;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isWhiteSpace(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    // Stopping at start leaves an empty result for text that is all white space.
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isWhiteSpace(text.char32At(previous)))
            break;
        end = previous;
    }
    if (start == 0 && end == text.length())
        return text;
    return icu::UnicodeString(text, start, end - start);
}

icu::UnicodeString lowercased(const icu::UnicodeString& text) {
    icu::UnicodeString result(text);
    result.toLower(icu::Locale::getRoot());
    return result;
}

bool replaceRange(icu::UnicodeString& text, Utf16Range range, const icu::UnicodeString& replacement) {
    // The bounds are tested before the boundaries because onCodePointBoundary accepts offsets
    // outside the text. An empty range passes and makes the call an insertion.
    if (range.location < 0 || range.length < 0 || range.end() > text.length() ||
        !onCodePointBoundary(text, range.location) || !onCodePointBoundary(text, range.end()))
        return false;
    text.replace(range.location, range.length, replacement);
    return true;
}

std::u16string asciiFirstWord(std::string_view phrase) {
    std::u16string word;
    std::size_t at = 0;
    while (at < phrase.size() && isAsciiSeparator(phrase[at]))
        ++at;
    for (; at < phrase.size(); ++at) {
        const auto byte = static_cast<unsigned char>(phrase[at]);
        // Only the first word is judged: "naïve" gives nothing, while "so naïve" gives "so".
        if (byte >= 0x80)
            return {};
        if (isAsciiWhiteSpace(byte))
            break;
        word.push_back(static_cast<char16_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
    }
    return word;
}

// The span stops at the first character of the set, so it covers the whole length only when there
// is none. An empty text is exact.
LiteralProbe::LiteralProbe(const icu::UnicodeString& text)
    : exact_(foldsIntoOtherCharacters().span(text.getBuffer(), text.length(), USET_SPAN_NOT_CONTAINED) ==
             text.length()) {}

namespace {

int32_t findAsciiInAnyCase(const icu::UnicodeString& text, std::u16string_view lowercaseAscii, int32_t from) {
    const int32_t needle = static_cast<int32_t>(lowercaseAscii.size());
    if (needle == 0)
        return from <= text.length() ? from : -1;
    const char16_t* units = text.getBuffer();
    // Every dictionary rule probes the whole text, so the scan skips to the needle's first
    // character with the cheapest test before comparing the rest.
    const char16_t first = lowercaseAscii.front();
    if (first >= u'A' && first <= u'Z')
        return -1; // asciiLower never yields it
    // A lower-case letter is found in either case by setting the case bit.
    const char16_t caseBit = first >= u'a' && first <= u'z' ? 0x20 : 0;
    // Negative when the needle is longer than the text, so the loop does not run; otherwise it
    // keeps at + k inside the text.
    const int32_t last = text.length() - needle;
    for (int32_t at = from; at <= last; ++at) {
        // For "k", both 0x4B and 0x6B become 0x6B. The bit stays 0 for other characters, or the
        // control unit 0x11 would pass for "1" (0x31).
        if ((units[at] | caseBit) != first)
            continue;
        int32_t k = 1;
        while (k < needle && asciiLower(units[at + k]) == lowercaseAscii[static_cast<std::size_t>(k)])
            ++k;
        if (k == needle)
            return at;
    }
    return -1;
}

} // namespace

// Only false is certain; true means the pattern still has to run.
bool LiteralProbe::mayContain(const icu::UnicodeString& text, std::u16string_view lowercaseAscii) const {
    return !exact_ || findAsciiInAnyCase(text, lowercaseAscii, 0) >= 0;
}

std::optional<std::vector<int32_t>> LiteralProbe::occurrences(const icu::UnicodeString& text,
                                                              std::u16string_view lowercaseAscii) const {
    if (!exact_)
        return std::nullopt;
    std::vector<int32_t> result;
    // Restarting one unit on keeps overlapping places: "aa" in "aaa" gives 0 and 1.
    for (int32_t at = findAsciiInAnyCase(text, lowercaseAscii, 0); at >= 0;
         at = findAsciiInAnyCase(text, lowercaseAscii, at + 1))
        result.push_back(at);
    return result;
}

std::optional<std::vector<int32_t>>
LiteralProbe::wordStarts(const icu::UnicodeString& text, std::span<const std::u16string_view> words) const {
    if (!exact_)
        return std::nullopt;
    // Bit n is set when a word has n letters, so most runs are passed over without a comparison.
    std::uint64_t lengths = 0;
    // Longer words have no bit, since shifting by 64 or more is undefined; runs of that length go
    // straight to the comparison below.
    for (const auto word : words)
        if (word.size() < 64)
            lengths |= std::uint64_t{1} << word.size();
    std::vector<int32_t> result;
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    for (int32_t at = 0; at < length;) {
        if (!isAsciiLetter(units[at])) {
            ++at;
            continue;
        }
        int32_t end = at;
        while (end < length && isAsciiLetter(units[end]))
            ++end;
        // With "um" and "like", bits 2 and 4 make 20; a run of three gives 20 >> 3 = 2, whose low
        // bit is 0, so it is skipped.
        if (end - at < 64 && ((lengths >> (end - at)) & 1) == 0) {
            at = end;
            continue;
        }
        for (const auto word : words) {
            if (static_cast<int32_t>(word.size()) != end - at)
                continue;
            int32_t k = 0;
            while (k < end - at && asciiLower(units[at + k]) == asciiLower(word[static_cast<std::size_t>(k)]))
                ++k;
            if (k == end - at) {
                result.push_back(at);
                break;
            }
        }
        // Moving past the whole run means "um" is never found inside "umbrella".
        at = end;
    }
    return result;
}

namespace {

// The phrase's next word from `at` on, as exactPhraseRegex separates its words; empty at the end,
// and at a word that holds a character outside ASCII or opens on a control character (which
// some white space tests accept).
std::string_view nextAsciiWord(std::string_view phrase, std::size_t& at) {
    while (at < phrase.size() && isAsciiSeparator(phrase[at]))
        ++at;
    const std::size_t start = at;
    // On a non-ASCII byte the cursor stays inside the word, so callers must stop at the first
    // empty result.
    for (; at < phrase.size() && !isAsciiSeparator(phrase[at]); ++at)
        if (static_cast<unsigned char>(phrase[at]) >= 0x80)
            return {};
    if (start == at || static_cast<unsigned char>(phrase[start]) < 0x20)
        return {};
    return phrase.substr(start, at - start);
}

// FNV-1a over the run in lower case; two runs that collide only cost a comparison.
class RunKey {
public:
    void add(char16_t lowercaseUnit) { key_ = (key_ ^ lowercaseUnit) * 0x100000001B3ULL; }
    std::uint64_t value() const { return key_; }

private:
    std::uint64_t key_ = 0xCBF29CE484222325ULL;
};

} // namespace

AsciiWordIndex::AsciiWordIndex(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    for (int32_t at = 0; at < length;) {
        if (!isAsciiLetterOrDigit(units[at])) {
            ++at;
            continue;
        }
        const int32_t start = at;
        RunKey key;
        for (; at < length && isAsciiLetterOrDigit(units[at]); ++at)
            key.add(asciiLower(units[at]));
        runs_.emplace_back(key.value(), start);
    }
    // Sorting by key, then position, lets startsOf search by halves and return its places in
    // ascending order.
    std::sort(runs_.begin(), runs_.end());
}

std::optional<std::vector<int32_t>> AsciiWordIndex::startsOf(const icu::UnicodeString& text,
                                                             std::string_view phrase) const {
    std::size_t cursor = 0;
    const std::string_view first = nextAsciiWord(phrase, cursor);
    std::size_t runLength = 0;
    RunKey key;
    // For "don't" the key covers only "don", cut and lower-cased as the constructor does it;
    // wordAt later compares the whole word.
    for (; runLength < first.size() && isAsciiLetterOrDigit(first[runLength]); ++runLength)
        key.add(asciiLower(first[runLength]));
    if (runLength == 0)
        return std::nullopt;
    // No run starts at -1, so this lands on the first entry with the key.
    auto entry = std::lower_bound(runs_.begin(), runs_.end(), std::pair{key.value(), int32_t{-1}});
    // An empty list means "nowhere", unlike the absent answer above, which means "anywhere".
    if (entry == runs_.end() || entry->first != key.value())
        return std::vector<int32_t>{};
    // A few words are enough to tell the places apart.
    std::array<std::string_view, 4> words{first};
    std::size_t wordCount = 1;
    for (; wordCount < words.size(); ++wordCount) {
        words[wordCount] = nextAsciiWord(phrase, cursor);
        if (words[wordCount].empty())
            break;
    }

    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    const auto wordAt = [&](int32_t at, std::string_view word) {
        if (at + static_cast<int32_t>(word.size()) > length)
            return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (asciiLower(units[at + static_cast<int32_t>(k)]) != asciiLower(word[k]))
                return false;
        return true;
    };
    std::vector<int32_t> result;
    const auto run = static_cast<int32_t>(runLength);
    for (; entry != runs_.end() && entry->first == key.value(); ++entry) {
        const int32_t start = entry->second;
        // Equal keys do not prove equal runs, so both the run's end and its characters are
        // checked.
        if ((start + run < length && isAsciiLetterOrDigit(units[start + run])) || !wordAt(start, first))
            continue;
        int32_t at = start + static_cast<int32_t>(first.size());
        bool found = true;
        for (std::size_t w = 1; found && w < wordCount; ++w) {
            // The words' separator is a run of "\s"; anything any white space test accepts is
            // skipped, which can only keep a start that the pattern then turns down.
            const int32_t gap = at;
            while (at < length && isAnyWhiteSpace(units[at]))
                ++at;
            // For "kind of" in "Kind  of", the gap opens at 4, the second word is compared at 6,
            // and 0 is kept. What follows the last word is not checked, so "kind often" is kept
            // too and left to the pattern.
            found = at > gap && wordAt(at, words[w]);
            at += static_cast<int32_t>(words[w].size());
        }
        if (found)
            result.push_back(start);
    }
    return result;
}

// The log line names the step and carries none of the text.
void reportTimeLimit(std::string_view step) {
    static const Logger logger("rule-engine");
    logger.error("A pattern ran out of time; the " + std::string(step) + " step was left out.");
}

} // namespace tolvane::rule_engine
