#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/BrokerClient.h"
#include "model/CleanupProvider.h"
#include "platform/SystemLanguageModel.h"

namespace tolvane {

// Makes the cleanup provider of a cleanup model: the rule engine for "deterministic.local",
// the on-device model for "apple.system-language-model", the broker for any other model the
// catalogue knows. Makes no request and checks no availability. A plain value; copies share
// the clients.
class CleanupProviderFactory {
public:
    static constexpr const char* deterministicModelID = "deterministic.local";
    static constexpr const char* systemModelID = "apple.system-language-model";

    CleanupProviderFactory(std::shared_ptr<BrokerClient> broker,
                           std::shared_ptr<SystemLanguageModel> systemModel,
                           std::vector<CleanupModelDescriptor> catalog);

    // Identifiers compare exactly; one the catalogue does not know fails with
    // WendralError::providerUnavailable carrying the identifier.
    std::unique_ptr<CleanupProvider> makeCleanupProvider(const std::string& modelID) const;

private:
    std::shared_ptr<BrokerClient> broker_;
    std::shared_ptr<SystemLanguageModel> systemModel_;
    std::vector<CleanupModelDescriptor> catalog_;
};

} // namespace tolvane
