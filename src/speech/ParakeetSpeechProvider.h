#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "model/SpeechProvider.h"
#include "speech/ParakeetRuntime.h"

namespace tolvane {

// The two local models as speech providers, each driving the shared local speech runtime
// through one dictation. The Whisper model's identifier is still `local.parakeet-mlx-0.6b-v2`:
// preferences and History rows stored it, and renaming it would orphan them.
class ParakeetSpeechProvider final : public SpeechProvider {
public:
    // The model repository of a local model identifier; none for any other identifier.
    static std::optional<std::string> repositoryFor(const std::string& modelID);
    // Why the Whisper model cannot serve when its environment is not there (any more).
    static constexpr const char* whisperNotInstalled = ParakeetRuntime::whisperNotInstalled;

    ParakeetSpeechProvider(SpeechModelDescriptor model, std::shared_ptr<ParakeetRuntime> runtime);

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override;
    QCoro::Task<ProviderAvailability> availability() override;
    QCoro::Task<void> start(DictationRequest request, std::vector<std::string> keyterms) override;
    QCoro::Task<void> send(CapturedAudioFrame frame) override;
    QCoro::Task<std::string> finish() override;
    QCoro::Task<void> cancel() override;
    QCoro::Task<void> close() override;
    std::optional<DecodingBacklog> decodingBacklog() const override { return runtime_->decodingBacklog(); }

    const std::shared_ptr<ParakeetRuntime>& runtime() const { return runtime_; }

private:
    SpeechModelDescriptor model_;
    std::shared_ptr<ParakeetRuntime> runtime_;
    std::shared_ptr<AsyncStream<SpeechPartial>> stream_ = AsyncStream<SpeechPartial>::make();
    // Reaches every wait on the runtime; cancel stops it, so an abandoned wait ends the child
    // instead of leaving its late reply to the next session.
    std::stop_source stop_;
};

} // namespace tolvane
