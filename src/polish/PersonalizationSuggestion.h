#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "model/LearnedCorrectionRule.h"

namespace tolvane {

// A correction proposed from one edit the user made to inserted text: the words we wrote,
// the words they wrote instead, and up to two normalised words either side of the change.
struct PersonalizationSuggestion {
    std::string source;
    std::string replacement;
    // Never present with both lists empty.
    std::optional<LearnedCorrectionContext> context;

    // Texts compare by canonical equivalence: the same correction in another normalisation
    // form is the same correction.
    bool operator==(const PersonalizationSuggestion& other) const;
};
BOOST_DESCRIBE_STRUCT(PersonalizationSuggestion, (), (source, replacement, context))

} // namespace tolvane
