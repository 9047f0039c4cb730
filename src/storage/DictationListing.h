#pragma once

#include <vector>

#include <boost/describe/class.hpp>

#include "model/DictationResult.h"

namespace tolvane {

// One page of history, newest first. A row that cannot be opened or decoded is left out
// (and logged) instead of failing the whole list, so one damaged row never hides the rest
// of the history; the count lets the interface say that some entries could not be shown.
struct DictationListing {
    std::vector<DictationResult> dictations{};
    int skippedRowCount = 0;

    bool operator==(const DictationListing&) const = default;
};
BOOST_DESCRIBE_STRUCT(DictationListing, (), (dictations, skippedRowCount))

} // namespace tolvane
