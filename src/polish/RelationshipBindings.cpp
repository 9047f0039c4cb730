#include "polish/RelationshipBindings.h"

#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>

namespace tolvane::validator {

namespace {

bool isSentenceBreak(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?' || c == u'\n';
}

bool isBlank(const icu::UnicodeString& piece) {
    for (int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1))
        if (!u_isUWhiteSpace(piece.char32At(i)))
            return false;
    return true;
}

std::set<std::string> contentWordSet(const icu::UnicodeString& piece) {
    std::set<std::string> words;
    for (const WordToken& token : wordTokens(piece))
        if (auto key = contentWordKey(token.value))
            words.insert(std::move(*key));
    return words;
}

} // namespace

std::optional<RelationshipBinding> relationshipBinding(const MarkerMatch& marker,
                                                       const icu::UnicodeString& text) {
    const auto& rows = relationshipMarkerSets();
    if (marker.setIndex < 0 || marker.setIndex >= static_cast<int>(rows.size()))
        return std::nullopt;
    const RelationshipMarkerSet& row = rows[static_cast<std::size_t>(marker.setIndex)];
    const int32_t location = std::clamp(marker.range.location, 0, text.length());
    const int32_t markerEnd = std::clamp(marker.range.end(), location, text.length());

    int32_t clauseStart = location;
    while (clauseStart > 0 && !isSentenceBreak(text.charAt(clauseStart - 1)))
        --clauseStart;
    int32_t clauseEnd = markerEnd;
    while (clauseEnd < text.length() && !isSentenceBreak(text.charAt(clauseEnd)))
        ++clauseEnd;

    icu::UnicodeString left = textBetween(text, clauseStart, location);
    icu::UnicodeString right = textBetween(text, markerEnd, clauseEnd);
    // "Because the tests failed, we delayed the launch" reads as "we delayed the launch
    // because the tests failed".
    if (const int32_t comma = right.indexOf(u','); isBlank(left) && comma >= 0) {
        left = icu::UnicodeString(right, comma + 1);
        right = icu::UnicodeString(right, 0, comma);
    }

    std::set<std::string> leftWords = contentWordSet(left);
    std::set<std::string> rightWords = contentWordSet(right);
    if (leftWords.empty() || rightWords.empty())
        return std::nullopt;
    if (row.orientation == 1)
        return RelationshipBinding{row.kind, std::move(rightWords), std::move(leftWords), false};
    return RelationshipBinding{row.kind, std::move(leftWords), std::move(rightWords), row.orientation == 2};
}

namespace {

// Answers, for every marker of a text in turn, where its clause lies and whether each side of it
// holds a content word, in time linear in the text: re-reading the clause for every marker made
// a long unpunctuated dictation cost the square of its length.
class ClauseReader {
public:
    explicit ClauseReader(const icu::UnicodeString& text)
        : text_(text), afterBreak_(static_cast<std::size_t>(text.length()) + 1, 0),
          nextBreak_(static_cast<std::size_t>(text.length()) + 1, text.length()),
          nextComma_(static_cast<std::size_t>(text.length()) + 1, text.length()),
          nextNonBlank_(static_cast<std::size_t>(text.length()) + 1, text.length()) {
        const int32_t length = text.length();
        for (int32_t at = 0; at < length; ++at)
            afterBreak_[index(at + 1)] = isSentenceBreak(text.charAt(at)) ? at + 1 : afterBreak_[index(at)];
        for (int32_t at = length - 1; at >= 0; --at) {
            const char16_t unit = text.charAt(at);
            nextBreak_[index(at)] = isSentenceBreak(unit) ? at : nextBreak_[index(at + 1)];
            nextComma_[index(at)] = unit == u',' ? at : nextComma_[index(at + 1)];
        }
        for (int32_t at = length; at > 0;) {
            const int32_t start = text.moveIndex32(at, -1);
            const bool blank = u_isUWhiteSpace(text.char32At(start));
            for (int32_t unit = start; unit < at; ++unit)
                nextNonBlank_[index(unit)] = blank ? nextNonBlank_[index(at)] : start;
            at = start;
        }
        for (int32_t from = 0; const auto token = nextWordTokenRange(text, from);) {
            tokens_.push_back(*token);
            from = token->end();
        }
        contentBefore_.push_back(0);
        for (const Utf16Range& token : tokens_)
            contentBefore_.push_back(contentBefore_.back() + (isContent(token) ? 1 : 0));
    }

    // The two sides of a marker as relationshipBinding reads them, and whether each holds a
    // content word.
    struct Sides {
        int32_t leftFrom, leftTo, rightFrom, rightTo;
        bool bothHoldContent;
    };

    Sides sides(const MarkerMatch& marker) {
        const int32_t location = std::clamp(marker.range.location, 0, text_.length());
        const int32_t markerEnd = std::clamp(marker.range.end(), location, text_.length());
        const int32_t clauseStart = afterBreak_[index(location)];
        const int32_t clauseEnd = nextBreak_[index(markerEnd)];
        const int32_t comma = nextComma_[index(markerEnd)];
        if (nextNonBlank_[index(clauseStart)] >= location && comma < clauseEnd) {
            // The sides are parted by a comma, and each reaches to a mark no token crosses.
            const bool both = holdsContent(comma + 1, clauseEnd) && holdsContent(markerEnd, comma);
            return {comma + 1, clauseEnd, markerEnd, comma, both};
        }
        const bool both = leftHoldsContent(clauseStart, location) && holdsContent(markerEnd, clauseEnd);
        return {clauseStart, location, markerEnd, clauseEnd, both};
    }

private:
    static std::size_t index(int32_t at) { return static_cast<std::size_t>(at); }

    bool isContent(const Utf16Range& token) const {
        return contentWordKey(foldedWord(icu::UnicodeString(text_, token.location, token.length))).has_value();
    }

    // Whether the words of text[from, stop) hold a content word, where `stop` is a sentence break,
    // a comma or the end of the text. Read as that piece alone reads: tokens from `from` on, each
    // then remembered, so every position is read once however many markers ask.
    bool holdsContent(int32_t from, int32_t stop) {
        std::vector<int32_t> chain;
        std::optional<bool> answer;
        for (int32_t at = from;;) {
            if (const auto known = memo_.find(at); known != memo_.end() && known->second.first == stop) {
                answer = known->second.second;
                break;
            }
            const auto token = nextWordTokenRange(text_, at);
            if (!token || token->end() > stop) {
                answer = false;
                break;
            }
            chain.push_back(at);
            if (isContent(*token)) {
                answer = true;
                break;
            }
            at = token->end();
        }
        for (const int32_t at : chain)
            memo_[at] = {stop, *answer};
        return *answer;
    }

    // Whether text[clauseStart, location) holds a content word. A clause starts where no token
    // runs on, so its tokens are the text's own, up to the one the marker may cut short (a word
    // and an apostrophe glued to the marker), which is read as cut.
    bool leftHoldsContent(int32_t clauseStart, int32_t location) const {
        const auto firstAt = std::lower_bound(tokens_.begin(), tokens_.end(), clauseStart,
                                              [](const Utf16Range& t, int32_t at) { return t.location < at; });
        const auto firstAfter = std::lower_bound(firstAt, tokens_.end(), location,
                                                 [](const Utf16Range& t, int32_t at) { return t.end() <= at; });
        const auto whole = static_cast<std::size_t>(firstAt - tokens_.begin());
        const auto cut = static_cast<std::size_t>(firstAfter - tokens_.begin());
        if (cut > whole && contentBefore_[cut] > contentBefore_[whole])
            return true;
        if (firstAfter == tokens_.end() || firstAfter->location >= location)
            return false;
        for (const WordToken& token : wordTokens(textBetween(text_, firstAfter->location, location)))
            if (contentWordKey(token.value))
                return true;
        return false;
    }

    const icu::UnicodeString& text_;
    std::vector<int32_t> afterBreak_;   // the clause start of a marker at each position
    std::vector<int32_t> nextBreak_;    // the first sentence break at or after each position
    std::vector<int32_t> nextComma_;    // the first comma at or after each position
    std::vector<int32_t> nextNonBlank_; // the first character that is not white space
    std::vector<Utf16Range> tokens_;
    std::vector<int32_t> contentBefore_; // content tokens among the first n
    std::unordered_map<int32_t, std::pair<int32_t, bool>> memo_;
};

} // namespace

std::map<RelationshipKind, KindBindings> bindingsOfEachKind(const icu::UnicodeString& text) {
    std::map<RelationshipKind, KindBindings> result;
    const auto& rows = relationshipMarkerSets();
    ClauseReader reader(text);
    std::map<RelationshipKind, MarkerMatch> onlyMarker;
    for (const MarkerMatch& marker : markerMatches(relationshipPhraseLists(), text)) {
        if (marker.setIndex < 0 || marker.setIndex >= static_cast<int>(rows.size()))
            continue;
        if (!reader.sides(marker).bothHoldContent)
            continue;
        const RelationshipKind kind = rows[static_cast<std::size_t>(marker.setIndex)].kind;
        if (++result[kind].count == 1)
            onlyMarker.insert_or_assign(kind, marker);
    }
    // Only a binding that is the one of its kind is compared, so only those are built.
    for (auto& [kind, bindings] : result)
        if (bindings.count == 1)
            bindings.only = relationshipBinding(onlyMarker.at(kind), text);
    return result;
}

std::vector<RelationshipBinding> relationshipBindings(const icu::UnicodeString& text) {
    std::vector<RelationshipBinding> bindings;
    for (const MarkerMatch& marker : markerMatches(relationshipPhraseLists(), text))
        if (auto binding = relationshipBinding(marker, text))
            bindings.push_back(std::move(*binding));
    return bindings;
}

} // namespace tolvane::validator
