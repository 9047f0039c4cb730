/*
 * Chooses the provider class for a model identifier by looking it up in the catalogue given at
 * construction, then hands the new provider the descriptor found and whichever shared client it
 * needs.
 */
#include "polish/CleanupProviderFactory.h"

#include <algorithm>

#include "model/WendralError.h"
#include "polish/AppleLanguageCleanupProvider.h"
#include "polish/CloudCleanupProvider.h"
#include "polish/DeterministicCleanupProvider.h"

namespace tolvane {

CleanupProviderFactory::CleanupProviderFactory(std::shared_ptr<BrokerClient> broker,
                                               std::shared_ptr<SystemLanguageModel> systemModel,
                                               std::vector<CleanupModelDescriptor> catalog)
    : broker_(std::move(broker)), systemModel_(std::move(systemModel)), catalog_(std::move(catalog)) {}

std::unique_ptr<CleanupProvider>
CleanupProviderFactory::makeCleanupProvider(const std::string& modelID) const {
    // The lookup precedes the comparisons with the two fixed identifiers, so those models need a
    // catalogue entry too; without one they fail like any unknown model.
    auto it = std::find_if(catalog_.begin(), catalog_.end(), [&](const auto& d) { return d.id == modelID; });
    if (it == catalog_.end())
        throw WendralError::providerUnavailable(modelID);
    if (modelID == deterministicModelID)
        return std::make_unique<DeterministicCleanupProvider>(*it);
    if (modelID == systemModelID)
        return std::make_unique<AppleLanguageCleanupProvider>(*it, systemModel_);
    // Any other catalogued identifier lands here.
    return std::make_unique<CloudCleanupProvider>(*it, broker_);
}

} // namespace tolvane
