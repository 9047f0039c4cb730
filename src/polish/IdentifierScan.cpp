#include "polish/IdentifierScan.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf16.h>

#include "polish/AsciiUnits.h"
#include "polish/CharacterSets.h"

namespace tolvane::validator {

namespace {

// The characters ICU's "\b" counts as word characters.
const icu::UnicodeSet& icuWordCharacters() {
    static const icu::UnicodeSet set = frozenCharacterSet(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]");
    return set;
}

// Characters "\b" looks through: it never falls before one, and reads the character before them.
bool isTransparent(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// ICU's "\b" at `at` (without the word-boundary option).
bool isWordBoundary(const icu::UnicodeString& text, int32_t at) {
    // Between two ASCII characters, or at an end beside one, nothing is looked through, and the
    // word characters are the letters, the digits and "_".
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    if (units && at >= 0 && at <= length && (at == length || units[at] < 0x80) &&
        (at == 0 || units[at - 1] < 0x80))
        return (at < length && isAsciiWordCharacter(units[at])) !=
               (at > 0 && isAsciiWordCharacter(units[at - 1]));
    bool nextIsWord = false;
    if (at < text.length()) {
        const UChar32 c = text.char32At(at);
        if (isTransparent(c))
            return false;
        nextIsWord = icuWordCharacters().contains(c);
    }
    bool previousIsWord = false;
    for (int32_t before = at; before > 0;) {
        before = text.moveIndex32(before, -1);
        const UChar32 c = text.char32At(before);
        if (!isTransparent(c)) {
            previousIsWord = icuWordCharacters().contains(c);
            break;
        }
    }
    return nextIsWord != previousIsWord;
}

// "[A-Z]" under "(?i)": ICU closes the set over case, which adds the long s and the Kelvin sign.
bool isCaselessLetter(char16_t c) {
    return isAsciiLetter(c) || c == u'\u017F' || c == u'\u212A';
}

bool isLocalPart(char16_t c) {
    return isCaselessLetter(c) || isAsciiDigit(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' ||
           c == u'-';
}

bool isDomainPart(char16_t c) {
    return isCaselessLetter(c) || isAsciiDigit(c) || c == u'.' || c == u'-';
}

// The end of the domain that the pattern's greedy "[A-Z0-9.\-]+\.[A-Z]{2,}\b" takes after the "@"
// at `at`, or -1. Within the run of domain characters it backs off from the longest reading: the
// last dot that is followed by two or more letters ending at a word boundary. (Inside a run of
// letters no boundary falls, so the letters after a dot end where the run of them ends.)
int32_t domainEnd(const icu::UnicodeString& text, int32_t at) {
    const char16_t* units = text.getBuffer();
    int32_t runEnd = at + 1;
    while (runEnd < text.length() && isDomainPart(units[runEnd]))
        ++runEnd;
    for (int32_t dot = runEnd - 1; dot >= at + 2; --dot) {
        if (units[dot] != u'.')
            continue;
        int32_t end = dot + 1;
        while (end < runEnd && isCaselessLetter(units[end]))
            ++end;
        if (end - dot - 1 >= 2 && isWordBoundary(text, end))
            return end;
    }
    return -1;
}

} // namespace

std::vector<Utf16Range> emailAddressMatches(const icu::UnicodeString& text) {
    std::vector<Utf16Range> matches;
    // Read straight from the buffer: dense texts are read unit by unit.
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    for (int32_t from = 0; from < length;) {
        int32_t start = from;
        while (start < length && !(isLocalPart(units[start]) && isWordBoundary(text, start)))
            ++start;
        if (start >= length)
            break;
        // Every start up to the "@" shares the one domain after it, so they match or fail together.
        int32_t at = start;
        while (at < length && isLocalPart(units[at]))
            ++at;
        const int32_t end = at < length && units[at] == u'@' ? domainEnd(text, at) : -1;
        if (end < 0) {
            from = at;
            continue;
        }
        matches.push_back(Utf16Range{start, end - start});
        from = end;
    }
    return matches;
}

std::vector<Utf16Range> snakeCaseMatches(const icu::UnicodeString& text) {
    // A "\b" inside a run of ASCII letters, digits and "_" never falls, so a match is a whole such
    // run, between boundaries, opening on a letter or "_" and holding an "_" after its first
    // character with something after it.
    std::vector<Utf16Range> matches;
    // Read straight from the buffer: dense texts are read unit by unit.
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    for (int32_t at = 0; at < length;) {
        if (!isAsciiWordCharacter(units[at])) {
            ++at;
            continue;
        }
        const int32_t start = at;
        bool innerUnderscore = false;
        for (++at; at < length && isAsciiWordCharacter(units[at]); ++at)
            innerUnderscore = innerUnderscore ||
                              (units[at] == u'_' && at + 1 < length && isAsciiWordCharacter(units[at + 1]));
        if (innerUnderscore && !isAsciiDigit(units[start]) && isWordBoundary(text, start) &&
            isWordBoundary(text, at))
            matches.push_back(Utf16Range{start, at - start});
    }
    return matches;
}

std::vector<Utf16Range> camelCaseMatches(const icu::UnicodeString& text) {
    // As for snake case, a match is a whole run of ASCII letters and digits between boundaries; it
    // opens on letters, and among them a lower-case letter is followed by an upper-case one.
    std::vector<Utf16Range> matches;
    // Read straight from the buffer: dense texts are read unit by unit.
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    const auto isLower = [](char16_t c) { return c >= u'a' && c <= u'z'; };
    const auto isUpper = [](char16_t c) { return c >= u'A' && c <= u'Z'; };
    for (int32_t at = 0; at < length;) {
        if (!isAsciiLetterOrDigit(units[at])) {
            ++at;
            continue;
        }
        const int32_t start = at;
        bool lettersSoFar = isAsciiLetter(units[at]);
        bool hump = false;
        for (++at; at < length && isAsciiLetterOrDigit(units[at]); ++at) {
            lettersSoFar = lettersSoFar && isAsciiLetter(units[at]);
            hump = hump || (lettersSoFar && isUpper(units[at]) && isLower(units[at - 1]));
        }
        if (hump && isWordBoundary(text, start) && isWordBoundary(text, at))
            matches.push_back(Utf16Range{start, at - start});
    }
    return matches;
}

std::vector<Utf16Range> dottedIdentifierMatches(const icu::UnicodeString& text) {
    // A match opens a run of ASCII letters, digits and "_" that does not open on a digit, and takes
    // every ".run" after it whose run opens on a letter or "_". No boundary falls inside a run, so
    // where the last run's end is no boundary the pattern gives that run back and ends before its
    // dot, and with no run left to give back it finds nothing there.
    std::vector<Utf16Range> matches;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    const auto runEnd = [&](int32_t at) {
        while (at < length && isAsciiWordCharacter(units[at]))
            ++at;
        return at;
    };
    // Whether a dot at `at` leads into a run the pattern may take.
    const auto dottedRunAt = [&](int32_t at) {
        return at + 1 < length && units[at] == u'.' && isAsciiWordCharacter(units[at + 1]) &&
               !isAsciiDigit(units[at + 1]);
    };
    for (int32_t at = 0; at < length;) {
        if (!isAsciiWordCharacter(units[at])) {
            ++at;
            continue;
        }
        const int32_t start = at;
        at = runEnd(at);
        if (isAsciiDigit(units[start]) || !dottedRunAt(at) || !isWordBoundary(text, start))
            continue;
        int32_t dottedRuns = 0;
        int32_t lastDot = at;
        while (dottedRunAt(at)) {
            ++dottedRuns;
            lastDot = at;
            at = runEnd(at + 1);
        }
        if (!isWordBoundary(text, at) && dottedRuns < 2)
            continue;
        const int32_t end = isWordBoundary(text, at) ? at : lastDot;
        matches.push_back(Utf16Range{start, end - start});
        at = end;
    }
    return matches;
}

} // namespace tolvane::validator
