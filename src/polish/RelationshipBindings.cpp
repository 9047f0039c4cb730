#include "polish/RelationshipBindings.h"

#include <algorithm>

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

std::vector<RelationshipBinding> relationshipBindings(const icu::UnicodeString& text) {
    std::vector<RelationshipBinding> bindings;
    for (const MarkerMatch& marker : markerMatches(relationshipPhraseLists(), text))
        if (auto binding = relationshipBinding(marker, text))
            bindings.push_back(std::move(*binding));
    return bindings;
}

} // namespace tolvane::validator
