/*
 * Answers availability and credential requests from values the test assigns, noting the arguments
 * before it answers so that failed requests are recorded too.
 */
#pragma once

#include <string>
#include <vector>

#include "model/ProviderTokenBroker.h"
#include "model/WendralError.h"

namespace tolvane::testing {

// A credential source that hands out the credential the test sets and records what it was asked.
class FakeProviderTokenBroker final : public ProviderTokenBroker {
public:
    ProviderAvailability answer = ProviderAvailability::available();
    std::optional<TemporaryProviderCredential> credential;
    std::vector<std::string> askedModels;
    std::vector<std::vector<std::string>> askedKeyterms;

    QCoro::Task<ProviderAvailability> isConfigured(std::string modelID) override {
        askedModels.push_back(modelID);
        auto copy = answer;
        co_return copy;
    }
    QCoro::Task<TemporaryProviderCredential> providerToken(std::string modelID,
                                                           std::vector<std::string> keyterms) override {
        // Both methods append here, so isConfigured() followed by providerToken() leaves two
        // models but one keyterm list; the indexes of the two records need not match.
        askedModels.push_back(modelID);
        askedKeyterms.push_back(keyterms);
        // The caller meets this exception when it awaits the task.
        if (!credential)
            throw WendralError::providerUnavailable("Broker");
        auto copy = *credential;
        co_return copy;
    }
};

} // namespace tolvane::testing
