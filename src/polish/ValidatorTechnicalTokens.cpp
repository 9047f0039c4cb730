#include "polish/ValidatorTokens.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "base/Text.h"
#include "polish/TextNormalization.h"

// The technical tokens of ValidatorTokens.h: version numbers, dotted names and their spoken forms,
// taken out of a text and replaced by placeholders.
namespace tolvane::validator {

namespace {

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string result;
    for (const std::string& piece : pieces) {
        if (!result.empty())
            result += separator;
        result += piece;
    }
    return result;
}

// Where a dotted name can begin: the starts of the runs of letters and numbers that a dot and
// another letter or number follow.
std::vector<int32_t> dottedRunStarts(const icu::UnicodeString& text) {
    std::vector<int32_t> starts;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    // Read from the buffer: this runs over every character of every text.
    const auto isLetterOrNumberAt = [&](int32_t at) {
        const char16_t unit = units[at];
        if (unit < 0x80)
            return isAsciiLetterOrDigit(unit);
        UChar32 c = 0;
        U16_GET(units, 0, at, length, c);
        return isLetterOrNumber(c);
    };
    int32_t runStart = -1;
    for (int32_t at = 0; at <= length;) {
        if (at < length && isLetterOrNumberAt(at)) {
            if (runStart < 0)
                runStart = at;
        } else {
            if (runStart >= 0 && at + 1 < length && units[at] == u'.' && isLetterOrNumberAt(at + 1))
                starts.push_back(runStart);
            runStart = -1;
        }
        if (at == length)
            break;
        at = U16_IS_LEAD(units[at]) && at + 1 < length && U16_IS_TRAIL(units[at + 1]) ? at + 2 : at + 1;
    }
    return starts;
}

// Where a version number can begin: the starts of the runs of decimal digits that a dot and
// another digit follow (the pattern's digits must take the whole run before its dot).
std::vector<int32_t> dottedNumberStarts(const icu::UnicodeString& text) {
    std::vector<int32_t> starts;
    const int32_t length = text.length();
    const char16_t* units = text.getBuffer();
    const auto digitAt = [&](int32_t at) {
        if (at >= length)
            return false;
        if (units[at] < 0x80)
            return units[at] >= u'0' && units[at] <= u'9';
        return u_isdigit(text.char32At(at)) != 0;
    };
    for (int32_t at = 0; at < length;) {
        if (!digitAt(at)) {
            at = afterCodePoint(text, at);
            continue;
        }
        const int32_t runStart = at;
        while (digitAt(at))
            at = afterCodePoint(text, at);
        if (at + 1 < length && text.charAt(at) == u'.' && digitAt(at + 1))
            starts.push_back(runStart);
    }
    return starts;
}

bool isAsciiText(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    for (int32_t at = 0; units && at < text.length(); ++at)
        if (units[at] >= 0x80)
            return false;
    return true;
}

// What dottedNumberPattern (`digits`) or dottedNamePattern finds in a text of plain ASCII, where
// their letters and numbers are [A-Za-z0-9] and their digits [0-9]. Both take a whole chain of
// runs joined by single dots, greedily: a version number is a chain of digit runs with at least
// one dot, not followed by a letter or digit; a dotted name a chain of letter-or-digit runs with
// at least two dots. Neither may follow a letter, digit or dot, nor the name an "@" or "/".
std::vector<Utf16Range> asciiDottedChains(const icu::UnicodeString& text, bool digits) {
    std::vector<Utf16Range> ranges;
    const char16_t* units = text.getBuffer();
    const int32_t length = units ? text.length() : 0;
    const auto isPart = [&](int32_t at) {
        return at < length &&
               (digits ? units[at] >= u'0' && units[at] <= u'9' : isAsciiLetterOrDigit(units[at]));
    };
    for (int32_t at = 0; at < length;) {
        if (!isPart(at)) {
            ++at;
            continue;
        }
        const int32_t start = at;
        const char16_t before = start > 0 ? units[start - 1] : u' ';
        const bool guarded =
            isAsciiLetterOrDigit(before) || before == u'.' || (!digits && (before == u'@' || before == u'/'));
        while (isPart(at))
            ++at;
        int dots = 0;
        while (at + 1 < length && units[at] == u'.' && isPart(at + 1)) {
            ++dots;
            at += 2;
            while (isPart(at))
                ++at;
        }
        const bool followed = at < length && isAsciiLetterOrDigit(units[at]);
        if (!guarded && !followed && dots >= (digits ? 1 : 2))
            ranges.push_back(Utf16Range{start, at - start});
        // No match begins inside the chain: a letter, digit or dot stands before each place there.
    }
    return ranges;
}

std::optional<std::string> spokenVersionValue(const std::string& match) {
    std::vector<std::string> groups;
    for (const std::string& piece : text::splitOnWhitespace(text::lowercased(match))) {
        if (piece == "point")
            continue;
        const auto digits = numberWordValues().find(piece);
        if (digits != numberWordValues().end())
            groups.push_back(digits->second);
    }
    if (groups.size() < 2)
        return std::nullopt;
    return joined(groups, ".");
}

std::optional<std::string> spokenDottedValue(const std::string& match) {
    std::vector<std::string> pieces;
    for (const std::string& piece : text::splitOnWhitespace(text::lowercased(match)))
        if (piece != "dot")
            pieces.push_back(piece);
    if (pieces.size() < 3)
        return std::nullopt;
    return joined(pieces, ".");
}

} // namespace

// --- Technical tokens -----------------------------------------------------------------------

std::string technicalPlaceholder(std::string_view value) {
    static constexpr std::string_view letters = "abcdefghijklmnop";
    std::string placeholder = "technicaltoken";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        placeholder += letters[byte >> 4];
        placeholder += letters[byte & 0x0F];
    }
    return placeholder;
}

TechnicalReplacement replaceTechnicalTokens(const icu::UnicodeString& text) {
    std::vector<TechnicalTokenOccurrence> occurrences;
    const auto collect = [&](const Regex& pattern, auto canonical,
                             const std::optional<std::vector<int32_t>>& starts = std::nullopt) {
        for (const RegexMatch& match :
             starts ? pattern.findAllStartingAt(text, *starts) : pattern.findAll(text)) {
            const auto piece = pieceOf(text, match.range());
            if (!piece || piece->isEmpty())
                continue;
            if (auto value = canonical(text::toUtf8(*piece)))
                occurrences.push_back(TechnicalTokenOccurrence{match.range(), std::move(*value)});
        }
    };
    const auto folded = [](const std::string& match) -> std::optional<std::string> {
        return foldedWord(match);
    };
    // The spoken patterns try every word and the dotted names every run of letters; the spoken
    // ones run only where the word they cannot do without occurs, the dotted names only where a
    // run is followed by a dot.
    static const Regex spokenPoint("(?i)point");
    static const Regex spokenDot("(?i)dot");
    if (probeFinds(spokenPoint, text, {u"point"}))
        collect(spokenVersionPattern(), spokenVersionValue);
    if (probeFinds(spokenDot, text, {u"dot"}))
        collect(spokenDottedPattern(), spokenDottedValue);
    // Both dotted shapes need a dot; most texts have none, and then a scan of every character
    // would be most of this reading's cost.
    const bool mayHoldDotted = text.indexOf(u'.') >= 0;
    if (mayHoldDotted && isAsciiText(text)) {
        // Plain ASCII, where both dotted shapes are read off the text directly.
        for (const Utf16Range& range : asciiDottedChains(text, true))
            occurrences.push_back(TechnicalTokenOccurrence{range, asciiLowered(text.getBuffer(), range)});
        for (const Utf16Range& range : asciiDottedChains(text, false))
            occurrences.push_back(TechnicalTokenOccurrence{range, asciiLowered(text.getBuffer(), range)});
    } else if (mayHoldDotted) {
        if (std::vector<int32_t> starts = dottedNumberStarts(text); !starts.empty())
            collect(dottedNumberPattern(), folded, std::move(starts));
        if (std::vector<int32_t> starts = dottedRunStarts(text); !starts.empty())
            collect(dottedNamePattern(), folded, std::move(starts));
    }

    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const TechnicalTokenOccurrence& a, const TechnicalTokenOccurrence& b) {
                         if (a.range.location != b.range.location)
                             return a.range.location < b.range.location;
                         return a.range.length > b.range.length;
                     });
    std::vector<TechnicalTokenOccurrence> survivors;
    for (TechnicalTokenOccurrence& occurrence : occurrences)
        if (survivors.empty() || occurrence.range.location >= survivors.back().range.end())
            survivors.push_back(std::move(occurrence));

    if (survivors.empty())
        return TechnicalReplacement{text, {}};
    // Written out front to back in one pass: replacing in place moves the rest of the text once
    // per token, which a text dense with them turns into the square of its length.
    TechnicalReplacement result;
    int32_t copied = 0;
    for (const TechnicalTokenOccurrence& occurrence : survivors) {
        ++result.keys["technical:" + occurrence.canonicalValue];
        result.text.append(text, copied, occurrence.range.location - copied);
        result.text.append(text::toUnicode(technicalPlaceholder(occurrence.canonicalValue)));
        copied = occurrence.range.end();
    }
    result.text.append(text, copied, text.length() - copied);
    return result;
}

} // namespace tolvane::validator
