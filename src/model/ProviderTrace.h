#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "base/Clock.h"

namespace tolvane {

// One call to a speech or polish engine during a dictation, kept in call order.
struct ProviderTrace {
    std::string provider{};
    std::string modelID{};
    Date startedAt{};
    Date finishedAt{};
    bool usedFallback = false;
    std::optional<int> statusCode{};
    // Present and not blank marks a call that reported an error.
    std::optional<std::string> message{};

    bool operator==(const ProviderTrace&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProviderTrace, (),
                      (provider, modelID, startedAt, finishedAt, usedFallback, statusCode, message))

} // namespace tolvane
