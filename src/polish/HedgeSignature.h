#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "polish/OutputValidator.h"
#include "polish/ValidatorTokens.h"

// The hedge, commitment and stance part of the meaning lock: a guess must stay a guess, a plain
// statement must not gain a hedge, a requirement must keep its strength and stay on its action.
// Every text here is a comparison-folded, contraction-expanded text.
namespace tolvane::validator {

// Qualifier family index (its row in qualifierFamilies()) → the content words its matches govern.
using QualifierActions = std::map<int, std::set<std::string>>;

// The first qualifier family whose governed words differ: (source's words, output's words).
using QualifierBindingMismatch = std::pair<std::set<std::string>, std::set<std::string>>;

// The many spoken ways of hedging rewritten into a few canonical words, with framing talk such
// as "what I'm trying to say" removed. In presence-only mode every "not sure", "maybe",
// "uncertain" and "unsure" also becomes "might", so only the presence of doubt counts.
icu::UnicodeString normalizeHedges(const icu::UnicodeString& text, bool presenceOnly);

// The text the hedge, modality and relationship checks read: the hedges normalised, then polite
// wrappers ("it would be great if we could …", "could you …") reduced to the plain request.
icu::UnicodeString hedgeComparisonText(const icu::UnicodeString& foldedText, bool presenceOnly);

QualifierActions qualifierActions(const icu::UnicodeString& text);

// Only compared where two or more families occur on both sides: a lone shared qualifier that
// moved to another verb is not reported.
std::optional<QualifierBindingMismatch> qualifierBindingMismatch(const icu::UnicodeString& source,
                                                                 const icu::UnicodeString& output);

// The four hedge and modality checks, in order. `source` and `output` are the hedge comparison
// texts in the validation's mode; `strictSource` and `strictOutput` the same texts built with
// presence-only mode off, which the qualifier binding always reads.
std::optional<ValidationOutcome> hedgeAndModalityRejection(const icu::UnicodeString& source,
                                                           const icu::UnicodeString& output,
                                                           const icu::UnicodeString& strictSource,
                                                           const icu::UnicodeString& strictOutput,
                                                           bool presenceOnly);

} // namespace tolvane::validator
