#pragma once

#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "polish/OutputValidator.h"
#include "polish/ValidatorTables.h"
#include "polish/ValidatorTokens.h"

// Who did what: every name shared by the source and the output must stay attached to the same
// action, and where several names share one action, on the same side of it ("Maria called Tom"
// must not become "Tom called Maria"). Texts here are trimmed but not folded, because names are
// recognised by their capitals.
namespace tolvane::validator {

// The folded all-capital words of a text ("NASA", "API"), which are never protected.
WordSet acronyms(const icu::UnicodeString& text);

// "name|action" for every occurrence of a protected name; the action is the content word after
// the name in its clause, else the one before it, else "".
CountMap nameAnchors(const icu::UnicodeString& text, const WordSet& protectedNames);

// "name|before|action" or "name|after|action", only for actions that two or more distinct
// protected names are anchored to.
CountMap nameRoles(const icu::UnicodeString& text, const WordSet& protectedNames);

// Equal maps; in presence-only mode, the same keys with a positive count.
bool countMapsMatch(const CountMap& first, const CountMap& second, bool presenceOnly);

// The names this check guards: those found in both texts, less calendar words and acronyms.
WordSet protectedNames(const icu::UnicodeString& source, const icu::UnicodeString& output);

// The name-binding check on the trimmed source and output.
std::optional<ValidationOutcome> nameBindingRejection(const icu::UnicodeString& source,
                                                      const icu::UnicodeString& output, bool presenceOnly);

} // namespace tolvane::validator
