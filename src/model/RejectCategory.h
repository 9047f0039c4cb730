#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane {

// Why the output validator turned a polish edit down. The raw value is the case name;
// it keys the latency recorder's reject counts and is what "cleanup_reject=" prints.
// `learnedCorrection` is never produced by the validator itself: the dictation pipeline
// assigns it when an accepted edit lost one of the user's learned phrases.
enum class RejectCategory {
    empty,
    leakage,
    oversize,
    length,
    numeric,
    literal,
    properName,
    nameBinding,
    quote,
    modality,
    attribution,
    relationship,
    wording,
    learnedCorrection,
};
BOOST_DESCRIBE_ENUM(RejectCategory, empty, leakage, oversize, length, numeric, literal, properName,
                    nameBinding, quote, modality, attribution, relationship, wording, learnedCorrection)

} // namespace tolvane
