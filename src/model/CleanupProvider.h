#pragma once

#include <qcoro/qcorotask.h>

#include "model/CleanupRequest.h"
#include "model/ModelDescriptors.h"

namespace tolvane {

// What every polish engine offers. It keeps nothing between calls: a repair is simply a
// second `cleanup` with the repair operation after the first result was rejected.
class CleanupProvider {
public:
    virtual ~CleanupProvider() = default;

    // Fixed for the provider's life; readable from any thread without waiting.
    virtual const CleanupModelDescriptor& model() const = 0;

    // Performs the request's operation; failures are thrown, as a rule as WendralError.
    virtual QCoro::Task<CleanupResult> cleanup(CleanupRequest request) = 0;
};

} // namespace tolvane
