#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/ProviderTokenBroker.h"
#include "model/SpeechProvider.h"
#include "platform/OnDeviceRecognizer.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane {

// Turns a speech model identifier into a new engine, the only place that maps an identifier to
// an engine kind. It performs no input or output and caches nothing: each call builds a new
// engine, and whether that engine can work is reported by its own availability and start.
// Copies share the credential sources and the recogniser.
struct SpeechProviderFactory {
    enum class EngineKind { onDevice, localRuntime, brokered };

    // Credential source of the brokered cloud engines.
    std::shared_ptr<ProviderTokenBroker> broker;
    // Credential source of the Mistral engine: the user's own key, else the broker.
    std::shared_ptr<ProviderTokenBroker> mistral;
    // The engine of "apple.speech-transcriber".
    std::shared_ptr<OnDeviceRecognizer> recognizer;
    // The local runtime both local models drive; the program's one runtime when not given.
    std::shared_ptr<ParakeetRuntime> localRuntime;

    // Throws WendralError::providerUnavailable(id) for an identifier the speech catalogue lacks.
    static EngineKind kindOf(std::string_view modelID);
    std::shared_ptr<SpeechProvider> makeProvider(std::string_view modelID) const;

    // How the log names the engine of a stored speech model id: the name the user knows first,
    // then the id as History and the preferences keep it, labelled so a reader does not take it
    // for the engine ("Whisper tiny.en (stored id local.parakeet-mlx-0.6b-v2)").
    static std::string logLabel(const std::string& modelID);
};

} // namespace tolvane
