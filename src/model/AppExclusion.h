#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/Uuid.h"

namespace tolvane {

// An application that must not be dictated into, or whose context must not be read.
struct AppExclusion {
    Uuid id;
    // Compared exactly, letter case included.
    std::string bundleIdentifier;
    // Shown to the user, and the payload of the dictation-excluded error.
    std::string displayName;
    bool blocksContext = false;
    bool blocksDictation = false;

    bool operator==(const AppExclusion&) const = default;
};
BOOST_DESCRIBE_STRUCT(AppExclusion, (), (id, bundleIdentifier, displayName, blocksContext, blocksDictation))

// The exclusion that governs an application: the first in list order for its identifier.
inline std::optional<AppExclusion> exclusionFor(const std::vector<AppExclusion>& exclusions,
                                                std::string_view bundleIdentifier) {
    for (const auto& exclusion : exclusions)
        if (exclusion.bundleIdentifier == bundleIdentifier)
            return exclusion;
    return std::nullopt;
}

} // namespace tolvane
