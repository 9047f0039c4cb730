#include "polish/QuantityScan.h"

#include <limits>
#include <optional>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include "polish/AsciiUnits.h"
#include "polish/CharacterSets.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"

namespace tolvane::validator {

namespace {

// "[\p{L}\p{N}]" as the pattern's look-behind reads it: "(?i)" closes the set over case, which
// adds the few marks that fold to a letter (the Greek iota subscript).
const icu::UnicodeSet& caselessLetterOrNumber() {
    static const icu::UnicodeSet set = frozenCharacterSet(u"[\\p{L}\\p{N}]", true);
    return set;
}

// Characters outside ASCII that the reader leaves to the pattern where it reads a suffix, a unit
// or the white space around one: white space, and whatever case folding may equate with an ASCII
// letter. Any other character there simply differs from what the pattern wants.
const icu::UnicodeSet& leftToThePattern() {
    static const icu::UnicodeSet set =
        frozenCharacterSet(u"[[:^ASCII:]&[[:Changes_When_Casefolded:][:White_Space:][:Z:]]]");
    return set;
}

// Reads the pattern's parts in its order. Every part after the digits is optional and nothing
// follows them, so the pattern keeps the first way each part matches and never backs into an
// earlier one: each part is read once, greedily, and the unit alternatives in their order.
class QuantityReader {
public:
    explicit QuantityReader(const icu::UnicodeString& text)
        : text_(text), units_(text.getBuffer()), length_(units_ ? text.length() : 0) {}

    int32_t length() const { return length_; }

    // The offset after the character at `at`.
    int32_t next(int32_t at) const { return afterCodePoint(units_, length_, at); }

    // Whether a quantity may begin at `at`: a currency sign, a plus or minus sign, a digit.
    bool mayOpenAt(int32_t at) const {
        const char16_t unit = units_[at];
        if (unit < 0x80)
            return (unit >= u'0' && unit <= u'9') || unit == u'$' || unit == u'+' || unit == u'-';
        return unit == u'\u20AC' || unit == u'\u00A3' || u_isdigit(text_.char32At(at));
    }

    // The end of the quantity that begins at `start`, or -1; none when the place is left to the
    // pattern.
    std::optional<int32_t> endAt(int32_t start) {
        leftToPattern_ = false;
        const int32_t end = read(start);
        return leftToPattern_ ? std::nullopt : std::optional<int32_t>(end);
    }

private:
    int32_t read(int32_t start) {
        if (followsLetterOrNumber(start))
            return -1;
        int32_t at = start;
        if (const char16_t sign = units_[at]; sign == u'$' || sign == u'\u20AC' || sign == u'\u00A3') {
            ++at;
            while (isSpace(at))
                ++at;
        }
        if (isUnit(at, u'+') || isUnit(at, u'-'))
            ++at;
        int count = 0;
        const int32_t runEnd = digitsEnd(at, count);
        if (count == 0)
            return -1;
        // Groups of thousands after one to three digits ("12,345,678"); a longer run is read whole.
        at = count <= 3 ? thousandsEnd(runEnd) : runEnd;
        if (isUnit(at, u'.')) {
            int decimals = 0;
            if (const int32_t end = digitsEnd(at + 1, decimals); decimals > 0)
                at = end;
        }
        at = ordinalSuffixEnd(at);
        const int32_t unitAt = isSpace(at) ? at + 1 : at;
        const int32_t unitEnd = unitEndAt(unitAt);
        return unitEnd >= 0 ? unitEnd : at;
    }

    // The ASCII letter at `at` in lower case, or 0 for anything else; a character outside ASCII
    // that case folding may equate with a letter leaves the place to the pattern.
    char openingLetter(int32_t at) {
        const auto unit = asciiAt(at);
        return unit && isAsciiLetter(*unit) ? static_cast<char>(*unit | 0x20) : 0;
    }

    // The end of "st", "nd", "rd" or "th" at `at`, or `at`. Each alternative, of the pattern's
    // suffixes and of its units, is looked for only where its first letter stands: no two that
    // open alike could both match, so their order is kept.
    int32_t ordinalSuffixEnd(int32_t at) {
        std::string_view suffix;
        switch (openingLetter(at)) {
        case 's': suffix = "st"; break;
        case 'n': suffix = "nd"; break;
        case 'r': suffix = "rd"; break;
        case 't': suffix = "th"; break;
        default: return at;
        }
        int32_t end = at;
        return word(end, suffix) ? end : at;
    }

    // The pattern's units, in its order of alternatives: the first that matches is taken.
    int32_t unitEndAt(int32_t at) {
        if (isUnit(at, u'%'))
            return at + 1;
        int32_t end = -1;
        switch (openingLetter(at)) {
        case 'p':
            if (end = at; word(end, "percent"))
                return end;
            if (end = meridiemEnd(at); end >= 0)
                return end;
            return pluralEnd(at, "pound");
        case 's': return pluralEnd(at, "second");
        case 'm':
            if (end = pluralEnd(at, "minute"); end >= 0)
                return end;
            return pluralEnd(at, "month");
        case 'h': return pluralEnd(at, "hour");
        case 'd':
            if (end = pluralEnd(at, "day"); end >= 0)
                return end;
            return pluralEnd(at, "dollar");
        case 'w': return pluralEnd(at, "week");
        case 'y': return pluralEnd(at, "year");
        case 'a': return meridiemEnd(at);
        case 'e': return pluralEnd(at, "euro");
        default: return -1;
        }
    }

    // `singular` at `at` and an "s" after it if there is one; -1 when the word is not there.
    int32_t pluralEnd(int32_t at, std::string_view singular) {
        int32_t end = at;
        if (!word(end, singular))
            return -1;
        return isLetter(end, 's') ? end + 1 : end;
    }

    // "a.m." or "p.m." at `at`, each dot optional and any white space before the "m"; -1 when
    // neither is there.
    int32_t meridiemEnd(int32_t at) {
        int32_t end = at + 1;
        if (isUnit(end, u'.'))
            ++end;
        while (isSpace(end))
            ++end;
        if (!isLetter(end, 'm'))
            return -1;
        return isUnit(end + 1, u'.') ? end + 2 : end + 1;
    }

    bool followsLetterOrNumber(int32_t at) const {
        if (at == 0)
            return false;
        const char16_t unit = units_[at - 1];
        return unit < 0x80 ? isAsciiLetterOrDigit(unit) : caselessLetterOrNumber().contains(text_.char32At(at - 1));
    }

    // A character outside ASCII where the pattern wants an ASCII letter or white space.
    void noteOutsideAscii(int32_t at) {
        if (leftToThePattern().contains(text_.char32At(at)))
            leftToPattern_ = true;
    }

    // Punctuation, which case folding leaves alone.
    bool isUnit(int32_t at, char16_t unit) const { return at < length_ && units_[at] == unit; }

    // The ASCII unit at `at`; none past the end or outside ASCII, where a character the pattern
    // may read otherwise leaves the place to it.
    std::optional<char16_t> asciiAt(int32_t at) {
        if (at >= length_)
            return std::nullopt;
        if (units_[at] >= 0x80) {
            noteOutsideAscii(at);
            return std::nullopt;
        }
        return units_[at];
    }

    // The ASCII letter `lower`, in either case: only its two cases equal it once 0x20 is set.
    bool isLetter(int32_t at, char lower) {
        const auto unit = asciiAt(at);
        return unit && (*unit | 0x20) == static_cast<char16_t>(lower);
    }

    // `letters` (lower case) at `at`, in any case; `at` moves past them when they are there.
    bool word(int32_t& at, std::string_view letters) {
        int32_t end = at;
        for (const char letter : letters) {
            if (!isLetter(end, letter))
                return false;
            ++end;
        }
        at = end;
        return true;
    }

    // White space as "\s" reads it.
    bool isSpace(int32_t at) {
        const auto unit = asciiAt(at);
        return unit && isAsciiWhiteSpace(*unit);
    }

    // The end of the run of decimal digits (of any script) at `at`, at most `most` of them, and
    // how many it holds.
    int32_t digitsEnd(int32_t at, int& count, int most = std::numeric_limits<int>::max()) const {
        count = 0;
        while (at < length_ && count < most) {
            const char16_t unit = units_[at];
            if (unit < 0x80) {
                if (unit < u'0' || unit > u'9')
                    break;
                ++at;
            } else if (u_isdigit(text_.char32At(at))) {
                at = next(at);
            } else {
                break;
            }
            ++count;
        }
        return at;
    }

    // The end of the ",ddd" groups that follow `at`, or `at` when none does.
    int32_t thousandsEnd(int32_t at) const {
        while (isUnit(at, u',')) {
            int digits = 0;
            const int32_t end = digitsEnd(at + 1, digits, 3);
            if (digits < 3)
                break;
            at = end;
        }
        return at;
    }

    const icu::UnicodeString& text_;
    const char16_t* units_;
    int32_t length_;
    bool leftToPattern_ = false;
};

} // namespace

std::vector<Utf16Range> quantityMatches(const icu::UnicodeString& text) {
    std::vector<Utf16Range> matches;
    QuantityReader reader(text);
    std::optional<RegexAnchoredMatcher> pattern;
    for (int32_t at = 0; at < reader.length();) {
        if (!reader.mayOpenAt(at)) {
            at = reader.next(at);
            continue;
        }
        std::optional<int32_t> end = reader.endAt(at);
        if (!end) {
            if (!pattern)
                pattern.emplace(quantityPattern(), text);
            const auto match = pattern->matchAt(at);
            end = match ? match->range().end() : -1;
        }
        if (*end > at) {
            matches.push_back(Utf16Range{at, *end - at});
            at = *end;
        } else {
            at = reader.next(at);
        }
    }
    return matches;
}

} // namespace tolvane::validator
