#pragma once

#include <optional>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "model/ModelDescriptors.h"

namespace tolvane {

// How connections to one streaming speech engine are timed. The catalogue keys policies
// by speech model identifier. Only the two time-outs drive behaviour; the other fields
// describe the engine.
struct ProviderConnectionPolicy {
    // How the end of speech is signalled to the engine.
    enum class FinalizationMethod { explicitCommit, closeStream, endOfInput };
    BOOST_DESCRIBE_NESTED_ENUM(FinalizationMethod, explicitCommit, closeStream, endOfInput)

    std::optional<int> tokenLifetimeSeconds;
    int prefetchWindowSeconds = 0;
    bool warmConnectionAllowed = false;
    BillingBasis billingBasis = BillingBasis::free;
    int frameCadenceMilliseconds = 0;
    FinalizationMethod finalizationMethod = FinalizationMethod::endOfInput;
    int connectTimeoutMilliseconds = 0;
    int finalizeTimeoutMilliseconds = 0;

    bool operator==(const ProviderConnectionPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProviderConnectionPolicy, (),
                      (tokenLifetimeSeconds, prefetchWindowSeconds, warmConnectionAllowed, billingBasis,
                       frameCadenceMilliseconds, finalizationMethod, connectTimeoutMilliseconds,
                       finalizeTimeoutMilliseconds))

} // namespace tolvane
