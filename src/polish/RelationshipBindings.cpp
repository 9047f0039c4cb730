#include "polish/RelationshipBindings.h"

#include <algorithm>
#include <iterator>
#include <string>

#include <unicode/uchar.h>

#include "polish/SharedReadings.h"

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
        : text_(text), sharedTokens_(sharedWordTokens(text)), tokens_(*sharedTokens_) {
        breaks_ = markPositions(text, u".!?\n");
        commas_ = markPositions(text, u",");
        contentBefore_.reserve(tokens_.size() + 1);
        contentBefore_.push_back(0);
        for (const WordToken& token : tokens_)
            contentBefore_.push_back(contentBefore_.back() + (contentWordKey(token.value) ? 1 : 0));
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
        const int32_t clauseStart = afterLastBefore(breaks_, location, 0);
        const int32_t clauseEnd = firstFrom(breaks_, markerEnd);
        const int32_t comma = firstFrom(commas_, markerEnd);
        if (nextNonBlank(clauseStart) >= location && comma < clauseEnd) {
            // The sides are parted by a comma, and each reaches to a mark no token crosses.
            const bool both = holdsContent(comma + 1, clauseEnd) && holdsContent(markerEnd, comma);
            return {comma + 1, clauseEnd, markerEnd, comma, both};
        }
        const bool both = leftHoldsContent(clauseStart, location) && holdsContent(markerEnd, clauseEnd);
        return {clauseStart, location, markerEnd, clauseEnd, both};
    }

private:
    // The first of the ascending positions at or after `at`, or the end of the text.
    int32_t firstFrom(const std::vector<int32_t>& positions, int32_t at) const {
        const auto found = std::lower_bound(positions.begin(), positions.end(), at);
        return found == positions.end() ? text_.length() : *found;
    }

    // The position just after the last of the ascending positions before `at`, or `none`.
    static int32_t afterLastBefore(const std::vector<int32_t>& positions, int32_t at, int32_t none) {
        const auto found = std::lower_bound(positions.begin(), positions.end(), at);
        return found == positions.begin() ? none : *std::prev(found) + 1;
    }

    // Where the first character that is not white space begins, from the character that holds
    // `from` on; the end of the text when there is none. Markers ask about their clause starts in
    // text order, so the last answer is kept for the markers of the same clause.
    int32_t nextNonBlank(int32_t from) {
        if (from == lastBlankQuery_)
            return lastBlankAnswer_;
        const int32_t length = text_.length();
        int32_t at = from;
        if (at > 0 && at < length && U16_IS_TRAIL(text_.charAt(at)) && U16_IS_LEAD(text_.charAt(at - 1)))
            --at;
        while (at < length && u_isUWhiteSpace(text_.char32At(at)))
            at = afterCodePoint(text_, at);
        lastBlankQuery_ = from;
        lastBlankAnswer_ = std::min(at, length);
        return lastBlankAnswer_;
    }

    bool isContent(const Utf16Range& token) {
        // An ASCII token folds to its lower case, read straight from the buffer into one reused
        // string: every marker's clause asks about its words.
        const char16_t* units = text_.getBuffer();
        word_.clear();
        for (int32_t at = token.location; units && at < token.end(); ++at) {
            const char16_t unit = units[at];
            if (unit >= 0x80) {
                word_ = foldedWord(icu::UnicodeString(text_, token.location, token.length));
                break;
            }
            word_ += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
        }
        return contentWordKey(word_).has_value();
    }

    // Whether the words of text[from, stop) hold a content word, where `stop` is a sentence break,
    // a comma or the end of the text. Read as that piece alone reads: tokens from `from` on, each
    // then remembered, so every position is read once however many markers ask.
    bool holdsContent(int32_t from, int32_t stop) {
        if (memoStop_.empty()) {
            memoStop_.assign(static_cast<std::size_t>(text_.length()) + 1, -1);
            memoAnswer_.assign(static_cast<std::size_t>(text_.length()) + 1, false);
        }
        chain_.clear();
        bool answer = false;
        for (int32_t at = from;;) {
            if (at >= 0 && at <= text_.length() && memoStop_[static_cast<std::size_t>(at)] == stop) {
                answer = memoAnswer_[static_cast<std::size_t>(at)];
                break;
            }
            const auto token = nextWordTokenRange(text_, at);
            if (!token || token->end() > stop) {
                answer = false;
                break;
            }
            chain_.push_back(at);
            if (isContent(*token)) {
                answer = true;
                break;
            }
            at = token->end();
        }
        for (const int32_t at : chain_)
            if (at >= 0 && at <= text_.length()) {
                memoStop_[static_cast<std::size_t>(at)] = stop;
                memoAnswer_[static_cast<std::size_t>(at)] = answer;
            }
        return answer;
    }

    // Whether text[clauseStart, location) holds a content word. A clause starts where no token
    // runs on, so its tokens are the text's own, up to the one the marker may cut short (a word
    // and an apostrophe glued to the marker), which is read as cut.
    bool leftHoldsContent(int32_t clauseStart, int32_t location) const {
        const auto firstAt =
            std::lower_bound(tokens_.begin(), tokens_.end(), clauseStart,
                             [](const WordToken& t, int32_t at) { return t.range.location < at; });
        const auto firstAfter =
            std::lower_bound(firstAt, tokens_.end(), location,
                             [](const WordToken& t, int32_t at) { return t.range.end() <= at; });
        const auto whole = static_cast<std::size_t>(firstAt - tokens_.begin());
        const auto cut = static_cast<std::size_t>(firstAfter - tokens_.begin());
        if (cut > whole && contentBefore_[cut] > contentBefore_[whole])
            return true;
        if (firstAfter == tokens_.end() || firstAfter->range.location >= location)
            return false;
        for (const WordToken& token : wordTokens(textBetween(text_, firstAfter->range.location, location)))
            if (contentWordKey(token.value))
                return true;
        return false;
    }

    const icu::UnicodeString& text_;
    std::shared_ptr<const std::vector<WordToken>> sharedTokens_;
    const std::vector<WordToken>& tokens_;
    std::vector<int32_t> breaks_; // where the sentence breaks stand, ascending
    std::vector<int32_t> commas_; // where the commas stand, ascending
    int32_t lastBlankQuery_ = -1;
    int32_t lastBlankAnswer_ = 0;
    std::vector<int32_t> contentBefore_; // content tokens among the first n
    // What holdsContent found from each position, and up to which stop (-1: not read yet); made
    // when a marker first asks.
    std::vector<int32_t> memoStop_;
    std::vector<bool> memoAnswer_;
    std::vector<int32_t> chain_;
    std::string word_;
};

} // namespace

std::map<RelationshipKind, KindBindings> bindingsOfEachKind(const icu::UnicodeString& text) {
    std::map<RelationshipKind, KindBindings> result;
    const auto& rows = relationshipMarkerSets();
    ClauseReader reader(text);
    std::map<RelationshipKind, MarkerMatch> onlyMarker;
    const auto markers = sharedRelationshipMatches(text);
    for (const MarkerMatch& marker : *markers) {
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
