#include "polish/RelationshipCounts.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "base/Enum.h"
#include "base/Text.h"
#include "polish/ValidatorTables.h"

namespace tolvane::validator {

namespace {

// Whether the piece of a sentence before a "so" or "then" holds a word that is not a discourse
// opener. Words are runs of letters and apostrophes; everything else separates them.
bool holdsClauseWord(const icu::UnicodeString& piece) {
    const icu::UnicodeString lower = text::toUnicode(text::lowercased(text::toUtf8(piece)));
    icu::UnicodeString word;
    const auto isClauseWord = [&] {
        return !word.isEmpty() && !discourseOpeners().contains(text::toUtf8(word));
    };
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        const UChar32 c = lower.char32At(i);
        if (u_isalpha(c) || c == u'\'') {
            word.append(c);
            continue;
        }
        if (isClauseWord())
            return true;
        word.remove();
    }
    return isClauseWord();
}

// The kinds of the marker table, each once, in ascending order of their names.
const std::vector<RelationshipKind>& kindsByName() {
    static const std::vector<RelationshipKind> kinds = [] {
        std::vector<RelationshipKind> result;
        for (const RelationshipMarkerSet& row : relationshipMarkerSets())
            if (std::find(result.begin(), result.end(), row.kind) == result.end())
                result.push_back(row.kind);
        std::sort(result.begin(), result.end(),
                  [](RelationshipKind a, RelationshipKind b) { return rawValue(a) < rawValue(b); });
        return result;
    }();
    return kinds;
}

int countOf(const RelationshipCounts& counts, RelationshipKind kind) {
    const auto found = counts.find(kind);
    return found == counts.end() ? 0 : found->second;
}

double jaccard(const std::set<std::string>& a, const std::set<std::string>& b) {
    const auto shared =
        std::count_if(a.begin(), a.end(), [&](const std::string& word) { return b.contains(word); });
    const auto unionSize = static_cast<double>(a.size() + b.size()) - static_cast<double>(shared);
    return unionSize == 0 ? 0 : static_cast<double>(shared) / unionSize;
}

bool isReversed(const RelationshipBinding& before, const RelationshipBinding& after) {
    const double straight =
        (jaccard(before.source, after.source) + jaccard(before.target, after.target)) * 0.5;
    const double crossed =
        (jaccard(before.source, after.target) + jaccard(before.target, after.source)) * 0.5;
    return crossed >= 0.75 && crossed > straight + 0.25;
}

} // namespace

std::vector<MarkerMatch> relationshipMarkerMatches(const icu::UnicodeString& text) {
    return markerMatches(relationshipPhraseLists(), text);
}

std::optional<int32_t> sentenceStartBefore(const icu::UnicodeString& text, int32_t location) {
    if (location <= 0)
        return std::nullopt;
    for (int32_t at = std::min(location, text.length()); at > 0; --at) {
        const char16_t c = text.charAt(at - 1);
        if (c == u'.' || c == u'!' || c == u'?' || c == u'\n')
            return at;
    }
    return std::nullopt;
}

RelationshipCounts relationshipCounts(const icu::UnicodeString& text) {
    RelationshipCounts counts;
    const auto& rows = relationshipMarkerSets();
    for (const MarkerMatch& match : relationshipMarkerMatches(text)) {
        if (match.setIndex < 0 || match.setIndex >= static_cast<int>(rows.size()))
            continue;
        const RelationshipMarkerSet& row = rows[static_cast<std::size_t>(match.setIndex)];
        if (row.requiresClause) {
            const int32_t start = sentenceStartBefore(text, match.range.location).value_or(0);
            if (!holdsClauseWord(textBetween(text, start, match.range.location)))
                continue;
        }
        ++counts[row.kind];
    }
    return counts;
}

BindingsByKind bindingsByKind(const std::vector<RelationshipBinding>& bindings) {
    BindingsByKind groups;
    for (const RelationshipBinding& binding : bindings)
        groups[binding.kind].push_back(binding);
    return groups;
}

std::optional<ValidationOutcome> relationshipCountRejection(const icu::UnicodeString& source,
                                                            const icu::UnicodeString& output,
                                                            bool presenceOnly) {
    const RelationshipCounts sourceCounts = relationshipCounts(source);
    const RelationshipCounts outputCounts = relationshipCounts(output);
    for (const RelationshipKind kind : kindsByName()) {
        const int sourceCount = countOf(sourceCounts, kind);
        const int outputCount = countOf(outputCounts, kind);
        const bool agree =
            presenceOnly ? (sourceCount == 0) == (outputCount == 0) : sourceCount == outputCount;
        if (!agree)
            return ValidationOutcome::reject(
                RejectCategory::relationship,
                "a causal, conditional, contrast, or temporal relationship changed",
                "relationship:" + rawString(kind) + " " + std::to_string(sourceCount) + "\u2192" +
                    std::to_string(outputCount));
    }
    return std::nullopt;
}

std::optional<ValidationOutcome> relationshipReversalRejection(const icu::UnicodeString& source,
                                                               const icu::UnicodeString& output) {
    const BindingsByKind sourceGroups = bindingsByKind(relationshipBindings(source));
    const BindingsByKind outputGroups = bindingsByKind(relationshipBindings(output));
    for (const auto& [kind, sourceBindings] : sourceGroups) {
        const auto outputBindings = outputGroups.find(kind);
        // Two or more of a kind cannot be paired up reliably, so they are left alone.
        if (outputBindings == outputGroups.end() || sourceBindings.size() != 1 ||
            outputBindings->second.size() != 1)
            continue;
        const RelationshipBinding& before = sourceBindings.front();
        const RelationshipBinding& after = outputBindings->second.front();
        if (before.isSymmetric || after.isSymmetric)
            continue;
        if (isReversed(before, after))
            return ValidationOutcome::reject(RejectCategory::relationship,
                                             "the subjects on either side of a relationship were reversed");
    }
    return std::nullopt;
}

} // namespace tolvane::validator
