#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "model/RejectCategory.h"
#include "polish/ValidatorTokens.h"

namespace tolvane {

// The verdict the dictation pipeline acts on, and the tag kept in the dictation's trace.
struct OutcomeTag {
    bool accepted = false;
    std::string tag;
    std::optional<RejectCategory> category;

    bool operator==(const OutcomeTag&) const = default;
};
BOOST_DESCRIBE_STRUCT(OutcomeTag, (), (accepted, tag, category))

// Folds the pipeline's own learned-correction check into the validator's decision. This is the
// only place `learnedCorrection` comes from: an accepted edit that lost a learned phrase is
// turned down here. A rejection keeps the validator's category whatever the pipeline found.
OutcomeTag outcomeTag(bool accepted, std::optional<RejectCategory> category, bool learnedCorrectionsKept);

namespace validator {

// What changed between two count maps, for a rejection's detail: the keys whose count fell
// ("-key"), then those whose count rose ("+key"), each group in code-point order, at most six
// items joined by spaces. Equal maps give "".
std::string differenceDetail(const CountMap& first, const CountMap& second);

} // namespace validator

} // namespace tolvane
