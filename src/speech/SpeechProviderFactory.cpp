/*
 * Sorts a speech model id into one of three engine kinds and builds the provider for that kind.
 * Building goes through the same classification, so an id the catalogue lacks throws before a
 * provider is constructed. The log label takes a softer path and ends in a fixed phrase for such
 * an id.
 */
#include "speech/SpeechProviderFactory.h"

#include "model/ModelCatalog.h"
#include "model/WendralError.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/BrokeredSpeechProvider.h"
#include "speech/ParakeetSpeechProvider.h"

namespace tolvane {

SpeechProviderFactory::EngineKind SpeechProviderFactory::kindOf(std::string_view modelID) {
    const auto* descriptor = catalog::speechModel(modelID);
    if (!descriptor)
        throw WendralError::providerUnavailable(std::string(modelID));
    if (descriptor->id == "apple.speech-transcriber")
        return EngineKind::onDevice;
    if (descriptor->id == "local.parakeet-mlx-0.6b-v2" || descriptor->id == "local.parakeet-mlx-0.6b-v3")
        return EngineKind::localRuntime;
    // Every catalogued id not matched above counts as a cloud model, so a new local model must be
    // added to the tests above or it is given a brokered provider.
    return EngineKind::brokered;
}

std::string SpeechProviderFactory::logLabel(const std::string& modelID) {
    // The ids of the two local engines were first stored under other engines' names, so the
    // engine that serves them is named from what runs here, not from the id.
    std::string name = ParakeetRuntime::servingName(modelID);
    if (name.empty())
        if (const auto* model = catalog::speechModel(modelID))
            name = model->displayName;
    if (name.empty())
        name = "an engine this copy does not know";
    return name + " (stored id " + modelID + ")";
}

std::shared_ptr<SpeechProvider> SpeechProviderFactory::makeProvider(std::string_view modelID) const {
    const EngineKind kind = kindOf(modelID);
    // Safe to dereference only after kindOf, which has thrown if the lookup finds nothing.
    const auto& descriptor = *catalog::speechModel(modelID);
    switch (kind) {
    case EngineKind::onDevice:
        return std::make_shared<AppleSpeechProvider>(recognizer);
    case EngineKind::brokered:
        return std::make_shared<BrokeredSpeechProvider>(descriptor,
                                                        descriptor.id == "mistral.voxtral-mini-realtime" ? mistral : broker);
    case EngineKind::localRuntime:
        break;
    }
    return std::make_shared<ParakeetSpeechProvider>(descriptor, localRuntime ? localRuntime : ParakeetRuntime::shared());
}

} // namespace tolvane
