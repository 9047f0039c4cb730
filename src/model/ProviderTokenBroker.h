#pragma once

#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "model/ProviderAvailability.h"
#include "model/TemporaryProviderCredential.h"

namespace tolvane {

// A source of short-lived engine credentials (the broker client, the Mistral client).
// It keeps no state for a credential it has issued.
class ProviderTokenBroker {
public:
    virtual ~ProviderTokenBroker() = default;

    // Whether a credential for the model can be issued now. Never throws.
    virtual QCoro::Task<ProviderAvailability> isConfigured(std::string modelID) = 0;

    // One credential for one connection to the model. Failures are thrown, as a rule as
    // WendralError::providerUnavailable.
    virtual QCoro::Task<TemporaryProviderCredential> providerToken(std::string modelID,
                                                                   std::vector<std::string> keyterms) = 0;
};

} // namespace tolvane
