#pragma once

#include <map>
#include <optional>
#include <vector>

#include <unicode/unistr.h>

#include "polish/OutputValidator.h"
#include "polish/RelationshipBindings.h"
#include "polish/RelationshipKind.h"
#include "polish/ValidatorTokens.h"

// The logical glue of a text: how many causes, conditions, contrasts and time orders it states,
// and which way round the two sides of a single relationship stand.
namespace tolvane::validator {

// Kind → number of markers; a kind without qualifying markers has no entry.
using RelationshipCounts = std::map<RelationshipKind, int>;
using BindingsByKind = std::map<RelationshipKind, std::vector<RelationshipBinding>>;

// Marker matches over the twelve relationship rows; a match's set index is its row.
std::vector<MarkerMatch> relationshipMarkerMatches(const icu::UnicodeString& text);

// "so" and "then" are also plain connectives in speech, so they count only after a word of
// their sentence that is not a discourse opener: "we left, so they stayed" counts, "okay so we
// walked" does not.
RelationshipCounts relationshipCounts(const icu::UnicodeString& text);

// Just after the last ".", "!", "?" or line feed before `location`; none when there is none (the
// sentence then starts the text) or when `location` is not past the start.
std::optional<int32_t> sentenceStartBefore(const icu::UnicodeString& text, int32_t location);

BindingsByKind bindingsByKind(const std::vector<RelationshipBinding>& bindings);

// The relationship count check on the hedge comparison texts: the kinds in name order, each
// count equal (or, presence-only, present on both sides or on neither).
std::optional<ValidationOutcome> relationshipCountRejection(const icu::UnicodeString& source,
                                                            const icu::UnicodeString& output,
                                                            bool presenceOnly);

// A single directed relationship whose two sides swapped places ("we delayed because the tests
// failed" → "the tests failed because we delayed").
std::optional<ValidationOutcome> relationshipReversalRejection(const icu::UnicodeString& source,
                                                               const icu::UnicodeString& output);

} // namespace tolvane::validator
