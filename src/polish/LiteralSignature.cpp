#include "polish/LiteralSignature.h"

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/IdentifierScan.h"

namespace tolvane::validator {

namespace {

bool isEdgePunctuation(char16_t c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?';
}

icu::UnicodeString trimmedOfEdgePunctuation(const icu::UnicodeString& piece) {
    int32_t start = 0;
    int32_t end = piece.length();
    while (start < end && isEdgePunctuation(piece.charAt(start)))
        ++start;
    while (end > start && isEdgePunctuation(piece.charAt(end - 1)))
        --end;
    return icu::UnicodeString(piece, start, end - start);
}

// The "a.m." of "7 a.m." is a time the numeric signature guards, not a dotted identifier.
bool isTimeOfDaySuffix(const std::string& folded, const icu::UnicodeString& text, int32_t matchLocation) {
    std::string withoutDots;
    for (const char c : folded)
        if (c != '.')
            withoutDots += c;
    if (withoutDots != "am" && withoutDots != "pm")
        return false;
    for (int32_t at = matchLocation; at > 0;) {
        at = text.moveIndex32(at, -1);
        const UChar32 c = text.char32At(at);
        if (!u_isUWhiteSpace(c))
            return u_isdigit(c);
    }
    return false;
}

// Whether the identifier pattern at this place of identifierPatterns() can match at all: an
// e-mail address needs "@", a snake-case identifier "_", a camel-case one a lower-case letter
// before an upper-case one, a dotted one a dot before a letter or "_". Each of them otherwise
// tries every word of the text.
bool mayHoldIdentifier(std::size_t patternIndex, const icu::UnicodeString& text) {
    const auto isAsciiLower = [](char16_t c) { return c >= u'a' && c <= u'z'; };
    const auto isAsciiUpper = [](char16_t c) { return c >= u'A' && c <= u'Z'; };
    switch (patternIndex) {
    case 1:
        return text.indexOf(u'@') >= 0;
    case 2:
        return text.indexOf(u'_') >= 0;
    case 3:
        for (int32_t at = 1; at < text.length(); ++at)
            if (isAsciiUpper(text.charAt(at)) && isAsciiLower(text.charAt(at - 1)))
                return true;
        return false;
    case 4:
        for (int32_t at = text.indexOf(u'.'); at >= 0 && at + 1 < text.length();
             at = text.indexOf(u'.', at + 1)) {
            const char16_t next = text.charAt(at + 1);
            if (isAsciiLower(next) || isAsciiUpper(next) || next == u'_')
                return true;
        }
        return false;
    default:
        return true;
    }
}

// The matches of the identifier pattern at this place of identifierPatterns(); the three that
// backtrack without bound are found by hand, with the same results.
std::vector<Utf16Range> identifierMatches(std::size_t patternIndex, const Regex& pattern,
                                          const icu::UnicodeString& text) {
    switch (patternIndex) {
    case 1:
        return emailAddressMatches(text);
    case 2:
        return snakeCaseMatches(text);
    case 3:
        return camelCaseMatches(text);
    default: {
        std::vector<Utf16Range> ranges;
        for (const RegexMatch& match : pattern.findAll(text))
            ranges.push_back(match.range());
        return ranges;
    }
    }
}

} // namespace

CountMap literalSignature(const icu::UnicodeString& text) {
    TechnicalReplacement replaced = replaceTechnicalTokens(text);
    CountMap signature = std::move(replaced.keys);
    const std::vector<Regex>& patterns = identifierPatterns();
    for (std::size_t index = 0; index < patterns.size(); ++index) {
        if (!mayHoldIdentifier(index, replaced.text))
            continue;
        for (const Utf16Range& range : identifierMatches(index, patterns[index], replaced.text)) {
            const auto piece = pieceOf(replaced.text, range);
            if (!piece)
                continue;
            const icu::UnicodeString trimmed = trimmedOfEdgePunctuation(*piece);
            if (trimmed.isEmpty())
                continue;
            std::string folded = foldedWord(trimmed);
            if (folded.empty() || isTimeOfDaySuffix(folded, replaced.text, range.location))
                continue;
            ++signature[folded];
        }
    }
    return signature;
}

CountMap properNameCounts(const icu::UnicodeString& text) {
    CountMap counts;
    for (const WordToken& name : properNameOccurrences(text))
        ++counts[name.value];
    return counts;
}

} // namespace tolvane::validator
