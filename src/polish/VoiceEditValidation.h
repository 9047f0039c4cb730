#pragma once

#include <optional>
#include <string_view>

#include "polish/OutputValidator.h"

namespace tolvane::validator {

// The checks that open every validation, on texts already trimmed: an empty output, prompt or
// context text leaking into it (a leakage marker, as a whole phrase, more often in the output
// than in the source), an oversized output, an empty source, and (for a source of at least five
// characters) an output-to-source character ratio outside [minimumRatio, maximumRatio].
std::optional<ValidationOutcome> openingCheckRejection(std::string_view trimmedSource,
                                                       std::string_view trimmedOutput, double minimumRatio,
                                                       double maximumRatio);

// A translation legitimately changes every word, so it is held only to what no language changes:
// numbers, links and identifiers, quotations, the number of negations and the names (which may
// move freely; day and month names may be translated).
ValidationOutcome validateTranslation(std::string_view source, std::string_view output, double minimumRatio,
                                      double maximumRatio);

} // namespace tolvane::validator
