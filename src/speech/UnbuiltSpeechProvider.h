#pragma once

#include "model/SpeechProvider.h"

namespace tolvane {

// Stands in for an engine kind this build does not yet drive, so a catalogued identifier still
// yields an engine whose availability says why it cannot be used and whose start refuses.
class UnbuiltSpeechProvider final : public SpeechProvider {
public:
    explicit UnbuiltSpeechProvider(SpeechModelDescriptor model) : model_(std::move(model)) {}

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        auto stream = stream_; // co_return of a member would move it out
        co_return stream;
    }
    QCoro::Task<ProviderAvailability> availability() override {
        co_return ProviderAvailability::unavailable(model_.displayName + " is not supported by this build yet");
    }
    QCoro::Task<void> start(DictationRequest, std::vector<std::string>) override;
    QCoro::Task<void> send(CapturedAudioFrame) override;
    QCoro::Task<std::string> finish() override;
    QCoro::Task<void> cancel() override {
        stream_->finish();
        co_return;
    }
    QCoro::Task<void> close() override {
        stream_->finish();
        co_return;
    }

private:
    SpeechModelDescriptor model_;
    std::shared_ptr<AsyncStream<SpeechPartial>> stream_ = AsyncStream<SpeechPartial>::make();
};

} // namespace tolvane
