/*
 * Does the string work behind insertion and read-back: cutting by field positions, spacing at the
 * edges of an inserted text, and flattening to one line. Field positions count UTF-16 units while
 * the strings are UTF-8, so functions that take a range convert, cut and convert back, and those
 * that cut around a selection keep surrogate pairs whole. Spacing works on grapheme clusters
 * instead. The functions keep no state between calls.
 */
#include "context/TextArithmetic.h"

#include <algorithm>
#include <utility>

#include "base/Text.h"
#include "platform/TextOffsets.h"

namespace tolvane {

std::string foldQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The typographic quotes are all three-byte sequences E2 80 98..9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three bytes left; a shorter tail is copied byte by byte.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto c = static_cast<unsigned char>(text[i + 2]);
            if (c >= 0x98 && c <= 0x9B) {
                out += '\'';
                i += 2;
                continue;
            }
            if (c >= 0x9C && c <= 0x9F) {
                out += '"';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

namespace fieldtext {

std::int64_t utf16Length(std::string_view utf8) { return static_cast<std::int64_t>(text::utf16Count(utf8)); }

std::optional<std::string> textInRange(std::string_view value, std::int64_t location, std::int64_t length) {
    // The cut must be made on UTF-16 units: in "éa" with a one-unit é, the a is at {1, 1}, though
    // it is the third byte.
    const auto u = offsets::toUtf16(value);
    const auto cut = offsets::substring(u, {location, length});
    if (!cut)
        return std::nullopt;
    return offsets::toUtf8(*cut);
}

std::optional<InsertionBoundary> insertionBoundary(std::string_view value, TextRange selection) {
    const auto u = offsets::toUtf16(value);
    const auto size = static_cast<std::int64_t>(u.size());
    // A selection outside the value is clamped: {50, 10} in a value of 20 units gives start and
    // end 20, so all text lies before the cursor and none after.
    const auto start = std::min(size, std::max<std::int64_t>(selection.location, 0));
    const auto end = std::min(size, start + std::max<std::int64_t>(selection.length, 0));
    if (!offsets::isBoundary(u, start) || !offsets::isBoundary(u, end))
        return std::nullopt;
    InsertionBoundary boundary;
    boundary.textBeforeCursor = offsets::toUtf8(std::u16string_view(u).substr(0, static_cast<std::size_t>(start)));
    boundary.textAfterCursor = offsets::toUtf8(std::u16string_view(u).substr(static_cast<std::size_t>(end)));
    // The selection is stored as given, not clamped.
    boundary.selectedRange = selection;
    return boundary;
}

namespace {

bool isClosing(std::string_view cluster) {
    static constexpr std::string_view closing[] = {",", ".", ";", ":", "!", "?", "%", ")", "]", "}", "'"};
    return std::find(std::begin(closing), std::end(closing), cluster) != std::end(closing);
}

bool isOpening(std::string_view cluster) {
    static constexpr std::string_view opening[] = {"(", "[", "{", "\u2018", "\u201C"};
    return std::find(std::begin(opening), std::end(opening), cluster) != std::end(opening);
}

bool isSpace(std::string_view cluster) {
    // An empty cluster is not white space, so callers test for emptiness separately.
    return !cluster.empty() && text::trimmed(cluster).empty();
}

std::string firstCluster(std::string_view s) {
    std::string first;
    text::forEachGrapheme(s, [&first](std::string_view c) {
        first = std::string(c);
        // Returning false ends the walk after the first cluster.
        return false;
    });
    return first;
}

bool isStraightQuote(std::string_view cluster) {
    return cluster == "\"" || cluster == "'";
}

// Whether what ends `clusters` is a mark the next word joins: an opening bracket or typographic
// quote, or a straight quote that opens, standing at the start or after white space or such a
// mark. After a word a straight quote closes, as a key that types one is read too.
bool endsOpening(const std::vector<std::string>& clusters) {
    if (clusters.empty())
        return false;
    const std::string& last = clusters.back();
    if (isOpening(last))
        return true;
    if (!isStraightQuote(last))
        return false;
    if (clusters.size() == 1)
        return true;
    const std::string& before = clusters[clusters.size() - 2];
    return isSpace(before) || isOpening(before);
}

} // namespace

std::string singleLine(std::string_view text) {
    // U+0085, U+2028 and U+2029 break lines too, and some terminals pass them on as such.
    static constexpr std::string_view kBreaks[] = {"\r", "\n", "\v", "\f", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};
    const auto breakAt = [&](std::size_t at) -> std::size_t {
        for (const auto mark : kBreaks)
            if (text.substr(at, mark.size()) == mark)
                return mark.size();
        return 0;
    };
    std::string out;
    bool afterBreak = false;
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = breakAt(at)) {
            // Blanks before a break go, and blanks after it are skipped below, so a break with its
            // surroundings becomes one space: "a  \r\n  b" gives "a b".
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            afterBreak = true;
            at += length;
            continue;
        }
        if (afterBreak && (text[at] == ' ' || text[at] == '\t')) {
            ++at;
            continue;
        }
        // The flag must be cleared even while the output is empty, so the exchange comes first.
        // The other way round, "\nab" would become "a b". A break at the start or end leaves no
        // space.
        if (std::exchange(afterBreak, false) && !out.empty())
            out += ' ';
        out += text[at++];
    }
    return out;
}

std::string applyBoundarySpacing(std::string_view text, const std::optional<std::string>& before,
                                 const std::optional<std::string>& after) {
    std::string out(text);
    if (out.empty())
        return out;
    // Only the two clusters before the caret are needed: a line's start counts as the text's.
    std::vector<std::string> beforeEnd;
    if (before && !before->empty()) {
        beforeEnd = text::graphemes(*before);
        if (beforeEnd.size() > 2)
            beforeEnd.erase(beforeEnd.begin(), beforeEnd.end() - 2);
        const auto first = firstCluster(out);
        const auto last = beforeEnd.empty() ? std::string() : beforeEnd.back();
        // A space goes in only between two things that need one: "world" after "Hello" becomes "
        // world", while "," after "Hello" or "world" after "(" stays as it is.
        if (!first.empty() && !last.empty() && !isSpace(first) && !isSpace(last) && !isClosing(first) &&
            !endsOpening(beforeEnd))
            out.insert(0, " ");
    }
    if (after && !after->empty()) {
        // The text's own last two clusters, with what stands before it where it has one only.
        auto outEnd = text::graphemes(out);
        // A lone quote needs its neighbour to be judged. For "'" after "dogs" the pair is "s" and
        // "'", so the quote closes and a following "tail" gets a space; alone it would count as
        // opening.
        if (outEnd.size() == 1 && !beforeEnd.empty())
            outEnd.insert(outEnd.begin(), beforeEnd.back());
        if (outEnd.size() > 2)
            outEnd.erase(outEnd.begin(), outEnd.end() - 2);
        const auto last = outEnd.empty() ? std::string() : outEnd.back();
        const auto first = firstCluster(*after);
        // Between two straight quotes the one after closes what the one before opened.
        const bool closesTheQuoteBefore =
            isStraightQuote(first) && endsOpening(beforeEnd) && isStraightQuote(beforeEnd.back());
        if (!last.empty() && !first.empty() && !isSpace(last) && !isSpace(first) && !isClosing(first) &&
            !endsOpening(outEnd) && !closesTheQuoteBefore)
            out += " ";
    }
    return out;
}

// Unlike insertionBoundary, a location outside the value or inside a surrogate pair gives no
// result instead of being clamped. Only the end of the selection is limited to the value.
std::optional<ContextWindows> contextWindows(std::string_view value, TextRange selection, std::int64_t window) {
    const auto u = offsets::toUtf16(value);
    const auto size = static_cast<std::int64_t>(u.size());
    const auto location = selection.location;
    if (location < 0 || size < location || !offsets::isBoundary(u, location))
        return std::nullopt;
    const auto end = std::min(size, location + std::max<std::int64_t>(selection.length, 0));
    if (!offsets::isBoundary(u, end))
        return std::nullopt;
    // With location 10 and window 4 the cut falls at 6, or at 7 if 6 would split a pair.
    auto beforeStart = std::max<std::int64_t>(0, location - window);
    if (!offsets::isBoundary(u, beforeStart))
        ++beforeStart; // inward: the pair stays whole on the far side of the cut
    auto afterEnd = std::min(size, end + window);
    // The far cut also moves inward: 16 becomes 15 when it would split a pair, so a window may be
    // one unit short but never longer than asked.
    if (!offsets::isBoundary(u, afterEnd))
        --afterEnd;
    const std::u16string_view view(u);
    return ContextWindows{
        offsets::toUtf8(view.substr(static_cast<std::size_t>(beforeStart), static_cast<std::size_t>(location - beforeStart))),
        offsets::toUtf8(view.substr(static_cast<std::size_t>(end), static_cast<std::size_t>(afterEnd - end))),
    };
}

// The lengths run outward from n, leaving out those below 1 or above the limit: n = 5 gives 5, 4,
// 6, 3, 7, 2, 8, 1, 9 and then 10 to 17. The order matters, because bestEditedCandidate keeps the
// earlier reading on a full tie.
std::vector<std::int64_t> candidateLengths(std::int64_t n, std::int64_t limit) {
    std::vector<std::int64_t> lengths;
    auto keep = [&](std::int64_t length) {
        if (length >= 1 && length <= limit)
            lengths.push_back(length);
    };
    keep(n);
    for (std::int64_t d = 1; d <= 12; ++d) {
        keep(n - d);
        keep(n + d);
    }
    return lengths;
}

} // namespace fieldtext
} // namespace tolvane
