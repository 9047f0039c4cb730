#include "polish/RelationshipCounts.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "base/Enum.h"
#include "base/Text.h"
#include "polish/SharedReadings.h"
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
    return *sharedRelationshipMatches(text);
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

namespace {

// holdsClauseWord of the text from a marker's sentence start to the marker, for markers in text
// order, in time linear in the text. A character that is neither a letter nor an apostrophe ends
// every word, so the words before the last such character are read once per sentence and
// remembered; what follows it is part of a single word. The text is read once, up to the latest
// marker asked about.
class ClauseWordReader {
public:
    explicit ClauseWordReader(const icu::UnicodeString& text) : text_(text) {}

    bool holdsClauseWordBefore(int32_t location) {
        location = std::clamp(location, 0, text_.length());
        for (const char16_t* units = text_.getBuffer(); scanned_ < location; ++scanned_)
            if (isSentenceMark(units[scanned_]))
                sentenceStart_ = scanned_ + 1;
        readWordEndsUpTo(location);
        if (sentenceStart_ != readFrom_) {
            readFrom_ = sentenceStart_;
            readTo_ = sentenceStart_;
            found_ = false;
        }
        const int32_t cut = std::max(lastCut_, readTo_);
        if (!found_ && cut > readTo_)
            found_ = holdsClauseWord(textBetween(text_, readTo_, cut));
        readTo_ = std::max(readTo_, cut);
        if (found_)
            return true;
        // The rest is one word, lower-cased letter for letter unless it holds a dotted capital I
        // (whose lower case carries a combining dot that parts it); no opener is this long.
        const auto dottedAfterCut = std::lower_bound(dottedCapitals_.begin(), dottedCapitals_.end(), cut);
        const bool dotted = dottedAfterCut != dottedCapitals_.end() && *dottedAfterCut < location;
        if (!dotted && location - cut > 32)
            return true;
        return holdsClauseWord(textBetween(text_, cut, location));
    }

private:
    static bool isSentenceMark(char16_t c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\n'; }

    // Reads every character that ends at or before `location`: where the last word-ending one
    // ends, and where each dotted capital I stands.
    void readWordEndsUpTo(int32_t location) {
        const char16_t* units = text_.getBuffer();
        while (wordScanned_ < text_.length()) {
            const char16_t unit = units[wordScanned_];
            const UChar32 c = unit < 0x80 ? unit : text_.char32At(wordScanned_);
            const int32_t next = wordScanned_ + U16_LENGTH(c);
            if (next > location)
                break;
            // An ASCII unit is a letter exactly when it is a Latin letter; only others ask ICU.
            const bool letter = unit < 0x80 ? (unit | 0x20) >= u'a' && (unit | 0x20) <= u'z' : u_isalpha(c);
            if (!letter && c != u'\'')
                lastCut_ = next;
            if (c == 0x130)
                dottedCapitals_.push_back(wordScanned_);
            wordScanned_ = next;
        }
    }

    const icu::UnicodeString& text_;
    int32_t wordScanned_ = 0;
    int32_t lastCut_ = 0;                 // the last position after a word-ending character
    std::vector<int32_t> dottedCapitals_; // where each U+0130 stands, ascending
    int32_t scanned_ = 0;
    int32_t sentenceStart_ = 0;
    int32_t readFrom_ = -1; // the sentence whose words are remembered
    int32_t readTo_ = 0;
    bool found_ = false;
};

} // namespace

RelationshipCounts relationshipCounts(const icu::UnicodeString& text) {
    RelationshipCounts counts;
    const auto& rows = relationshipMarkerSets();
    ClauseWordReader clauseWords(text);
    const auto matches = sharedRelationshipMatches(text);
    for (const MarkerMatch& match : *matches) {
        if (match.setIndex < 0 || match.setIndex >= static_cast<int>(rows.size()))
            continue;
        const RelationshipMarkerSet& row = rows[static_cast<std::size_t>(match.setIndex)];
        if (row.requiresClause && !clauseWords.holdsClauseWordBefore(match.range.location))
            continue;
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
    const auto sourceGroups = bindingsOfEachKind(source);
    const auto outputGroups = bindingsOfEachKind(output);
    for (const auto& [kind, sourceBindings] : sourceGroups) {
        const auto outputBindings = outputGroups.find(kind);
        // Two or more of a kind cannot be paired up reliably, so they are left alone.
        if (outputBindings == outputGroups.end() || !sourceBindings.only || !outputBindings->second.only)
            continue;
        const RelationshipBinding& before = *sourceBindings.only;
        const RelationshipBinding& after = *outputBindings->second.only;
        if (before.isSymmetric || after.isSymmetric)
            continue;
        if (isReversed(before, after))
            return ValidationOutcome::reject(RejectCategory::relationship,
                                             "the subjects on either side of a relationship were reversed");
    }
    return std::nullopt;
}

} // namespace tolvane::validator
