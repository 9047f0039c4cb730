#include "dictation/ProviderSources.h"

namespace tolvane {

std::shared_ptr<SpeechProvider> FactorySpeechProviderSource::makeProvider(const std::string& modelID) const {
    return factory_.makeProvider(modelID);
}

std::shared_ptr<CleanupProvider> FactoryCleanupProviderSource::makeCleanupProvider(const std::string& modelID) const {
    return std::shared_ptr<CleanupProvider>(factory_.makeCleanupProvider(modelID));
}

} // namespace tolvane
