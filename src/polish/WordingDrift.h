#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#include "polish/OutputValidator.h"

// How much of the speaker's own wording an edit kept and how much it brought in, measured on
// sets of stemmed content words. Only the gentle polish levels carry limits for it.
namespace tolvane::validator {

// A deliberately crude stem: possessive dropped, irregular verbs to their base, one suffix
// ("ies" → "y", or the first of "ing", "ed", "es", "s" that leaves three characters), then a
// final "e". "shipped" and "ships" give "shipp" and "ship"; "make", "makes", "made" all "mak".
std::string wordingStem(std::string_view word);

// The stems of a comparison-folded text's words, leaving out function words, relationship
// markers, discourse words and every form of "say" and "tell".
std::set<std::string> wordingTerms(const icu::UnicodeString& foldedText);

// The wording check on the folded, contraction-expanded texts: too little of the source's
// wording kept, or too much new wording in the output, for the level's limits.
std::optional<ValidationOutcome> wordingDriftRejection(const icu::UnicodeString& foldedSource,
                                                       const icu::UnicodeString& foldedOutput,
                                                       const ValidationPolicy::WordingLimits& limits);

} // namespace tolvane::validator
