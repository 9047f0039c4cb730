#pragma once

#include <memory>
#include <string>

#include "model/CleanupProvider.h"
#include "model/SpeechProvider.h"
#include "polish/CleanupProviderFactory.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

// Where the controller gets a new speech engine for a model identifier. The real one wraps
// SpeechProviderFactory; tests hand out scripted engines through the same call.
class SpeechProviderSource {
public:
    virtual ~SpeechProviderSource() = default;
    // Throws WendralError::providerUnavailable(id) for a model the catalogue lacks.
    virtual std::shared_ptr<SpeechProvider> makeProvider(const std::string& modelID) const = 0;
};

// Where the controller gets a new polish engine for a cleanup model identifier.
class CleanupProviderSource {
public:
    virtual ~CleanupProviderSource() = default;
    // Throws WendralError::providerUnavailable(id) for a model the catalogue lacks.
    virtual std::shared_ptr<CleanupProvider> makeCleanupProvider(const std::string& modelID) const = 0;
};

class FactorySpeechProviderSource final : public SpeechProviderSource {
public:
    explicit FactorySpeechProviderSource(SpeechProviderFactory factory) : factory_(std::move(factory)) {}
    std::shared_ptr<SpeechProvider> makeProvider(const std::string& modelID) const override;

private:
    SpeechProviderFactory factory_;
};

class FactoryCleanupProviderSource final : public CleanupProviderSource {
public:
    explicit FactoryCleanupProviderSource(CleanupProviderFactory factory) : factory_(std::move(factory)) {}
    std::shared_ptr<CleanupProvider> makeCleanupProvider(const std::string& modelID) const override;

private:
    CleanupProviderFactory factory_;
};

} // namespace tolvane
