#include "polish/LiteralSignature.h"

#include <optional>
#include <vector>

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/AsciiUnits.h"
#include "polish/IdentifierScan.h"
#include "polish/SharedReadings.h"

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

// The fold of a match trimmed of its edge punctuation, read straight from the buffer into
// `folded`, where the match is plain ASCII without white space (lower-cased, as foldedWord folds
// it); false where foldedWord must read it. Dense texts hold thousands of matches, and a string or
// two made for each cost more than the scan that found them.
bool asciiFoldedPiece(const icu::UnicodeString& text, Utf16Range range, std::string& folded) {
    const char16_t* units = text.getBuffer();
    if (!units || range.location < 0 || range.length < 0 || range.end() > text.length())
        return false;
    int32_t start = range.location;
    int32_t end = range.end();
    while (start < end && isEdgePunctuation(units[start]))
        ++start;
    while (end > start && isEdgePunctuation(units[end - 1]))
        --end;
    folded.clear();
    for (int32_t at = start; at < end; ++at) {
        const char16_t unit = units[at];
        if (unit >= 0x80 || isAsciiWhiteSpace(unit))
            return false;
        folded += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
    }
    return true;
}

// The "a.m." of "7 a.m." is a time the numeric signature guards, not a dotted identifier.
bool isTimeOfDaySuffix(const std::string& folded, const icu::UnicodeString& text, int32_t matchLocation) {
    std::string withoutDots;
    for (const char c : folded)
        if (c != '.' && withoutDots.size() < 3)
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
    case 3: {
        const char16_t* units = text.getBuffer();
        const int32_t length = units ? text.length() : 0;
        for (int32_t at = 1; at < length; ++at)
            if (isAsciiUpper(units[at]) && isAsciiLower(units[at - 1]))
                return true;
        return false;
    }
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

// Every place where the link or path pattern of identifierPatterns() can begin a match (and
// perhaps more), so that each is tried there alone rather than at every character; none when only
// a scan of the whole text can tell.
// - A link opens on "http" or "www." in any case. Under case-insensitive matching a character
//   outside ASCII may fold to those letters, so a text with any such character is scanned whole.
// - A path opens on "/" or "~/".
std::optional<std::vector<int32_t>> identifierStarts(std::size_t patternIndex, const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    const auto lower = [&](int32_t at) {
        const char16_t c = units[at];
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    std::vector<int32_t> starts;
    switch (patternIndex) {
    case 0:
        for (int32_t at = 0; at < length; ++at) {
            if (units[at] >= 0x80)
                return std::nullopt;
            if (at + 4 <= length &&
                ((lower(at) == u'h' && lower(at + 1) == u't' && lower(at + 2) == u't' && lower(at + 3) == u'p') ||
                 (lower(at) == u'w' && lower(at + 1) == u'w' && lower(at + 2) == u'w' && units[at + 3] == u'.')))
                starts.push_back(at);
        }
        return starts;
    case 5:
        for (int32_t at = 0; at < length; ++at)
            if (units[at] == u'/' || (units[at] == u'~' && at + 1 < length && units[at + 1] == u'/'))
                starts.push_back(at);
        return starts;
    default:
        return std::nullopt;
    }
}

// The matches of the identifier pattern at this place of identifierPatterns(); the three that
// backtrack without bound, and the dotted one, are found by hand, with the same results.
std::vector<Utf16Range> identifierMatches(std::size_t patternIndex, const Regex& pattern,
                                          const icu::UnicodeString& text) {
    switch (patternIndex) {
    case 1:
        return emailAddressMatches(text);
    case 2:
        return snakeCaseMatches(text);
    case 3:
        return camelCaseMatches(text);
    case 4:
        return dottedIdentifierMatches(text);
    default: {
        std::vector<Utf16Range> ranges;
        const std::optional<std::vector<int32_t>> starts = identifierStarts(patternIndex, text);
        for (const RegexMatch& match : starts ? pattern.findAllStartingAt(text, *starts) : pattern.findAll(text))
            ranges.push_back(match.range());
        return ranges;
    }
    }
}

} // namespace

CountMap literalSignature(const icu::UnicodeString& text) {
    const auto shared = sharedTechnicalReplacement(text);
    const TechnicalReplacement& replaced = *shared;
    CountMap signature = replaced.keys;
    const std::vector<Regex>& patterns = identifierPatterns();
    std::string folded;
    for (std::size_t index = 0; index < patterns.size(); ++index) {
        if (!mayHoldIdentifier(index, replaced.text))
            continue;
        for (const Utf16Range& range : identifierMatches(index, patterns[index], replaced.text)) {
            if (!asciiFoldedPiece(replaced.text, range, folded)) {
                const auto piece = pieceOf(replaced.text, range);
                if (!piece)
                    continue;
                const icu::UnicodeString trimmed = trimmedOfEdgePunctuation(*piece);
                if (trimmed.isEmpty())
                    continue;
                folded = foldedWord(trimmed);
            }
            if (folded.empty() || isTimeOfDaySuffix(folded, replaced.text, range.location))
                continue;
            if (const auto found = signature.find(folded); found != signature.end())
                ++found->second;
            else
                signature.emplace(folded, 1);
        }
    }
    return signature;
}

CountMap properNameCounts(const icu::UnicodeString& text) {
    CountMap counts;
    const auto names = sharedProperNames(text);
    for (const WordToken& name : *names)
        ++counts[name.value];
    return counts;
}

} // namespace tolvane::validator
