#include "polish/RuleEngineText.h"

#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

namespace tolvane::rule_engine {

namespace {

// Characters outside ASCII that a case-insensitive match may equate with ASCII letters.
const icu::UnicodeSet& foldsIntoOtherCharacters() {
    static const icu::UnicodeSet set = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet result(icu::UnicodeString(u"[[:^ASCII:]&[:Changes_When_Casefolded:]]"), status);
        if (U_FAILURE(status))
            result = icu::UnicodeSet(0x80, 0x10FFFF); // every non-ASCII character counts
        result.freeze();
        return result;
    }();
    return set;
}

char16_t asciiLower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

bool onCodePointBoundary(const icu::UnicodeString& text, int32_t offset) {
    return offset <= 0 || offset >= text.length() ||
           !(U16_IS_TRAIL(text.charAt(offset)) && U16_IS_LEAD(text.charAt(offset - 1)));
}

} // namespace

icu::UnicodeString u(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

bool isIn(const icu::UnicodeString& word, std::span<const std::u16string_view> table) {
    for (const auto entry : table)
        if (word.compare(entry.data(), static_cast<int32_t>(entry.size())) == 0)
            return true;
    return false;
}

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
    if (range.location < 0 || range.length < 0 || range.end() > text.length() ||
        !onCodePointBoundary(text, range.location) || !onCodePointBoundary(text, range.end()))
        return false;
    text.replace(range.location, range.length, replacement);
    return true;
}

std::u16string asciiFirstWord(std::string_view phrase) {
    std::u16string word;
    std::size_t at = 0;
    while (at < phrase.size() && (phrase[at] == ' ' || (phrase[at] >= '\t' && phrase[at] <= '\r')))
        ++at;
    for (; at < phrase.size(); ++at) {
        const auto byte = static_cast<unsigned char>(phrase[at]);
        if (byte >= 0x80)
            return {};
        if (byte == ' ' || (byte >= '\t' && byte <= '\r'))
            break;
        word.push_back(static_cast<char16_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
    }
    return word;
}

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
    const char16_t firstUpper =
        first >= u'a' && first <= u'z' ? static_cast<char16_t>(first - (u'a' - u'A')) : first;
    for (int32_t at = from; at + needle <= text.length(); ++at) {
        if (units[at] != first && units[at] != firstUpper)
            continue;
        int32_t k = 1;
        while (k < needle && asciiLower(units[at + k]) == lowercaseAscii[static_cast<std::size_t>(k)])
            ++k;
        if (k == needle)
            return at;
    }
    return -1;
}

bool isAsciiLetter(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

} // namespace

bool LiteralProbe::mayContain(const icu::UnicodeString& text, std::u16string_view lowercaseAscii) const {
    return !exact_ || findAsciiInAnyCase(text, lowercaseAscii, 0) >= 0;
}

std::optional<std::vector<int32_t>> LiteralProbe::occurrences(const icu::UnicodeString& text,
                                                              std::u16string_view lowercaseAscii) const {
    if (!exact_)
        return std::nullopt;
    std::vector<int32_t> result;
    for (int32_t at = findAsciiInAnyCase(text, lowercaseAscii, 0); at >= 0;
         at = findAsciiInAnyCase(text, lowercaseAscii, at + 1))
        result.push_back(at);
    return result;
}

std::optional<std::vector<int32_t>>
LiteralProbe::wordStarts(const icu::UnicodeString& text, std::span<const std::u16string_view> words) const {
    if (!exact_)
        return std::nullopt;
    std::vector<int32_t> result;
    const char16_t* units = text.getBuffer();
    for (int32_t at = 0; at < text.length();) {
        if (!isAsciiLetter(units[at])) {
            ++at;
            continue;
        }
        int32_t end = at;
        while (end < text.length() && isAsciiLetter(units[end]))
            ++end;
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
        at = end;
    }
    return result;
}

} // namespace tolvane::rule_engine
