#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Resolution.h"
#include "model/ModelCatalog.h"
#include "model/SpeechProvider.h"
#include "model/WendralError.h"

namespace tolvane::testing {

// A speech provider that records what it is sent. Each step can be held open by a gate the
// test resolves, or made to fail.
class FakeSpeechProvider final : public SpeechProvider {
public:
    explicit FakeSpeechProvider(std::string modelID = "deepgram.nova-3")
        : model_(*catalog::speechModel(modelID)) {}

    std::shared_ptr<AsyncStream<SpeechPartial>> stream = AsyncStream<SpeechPartial>::make();
    std::optional<Resolution<void>> startGate;
    std::optional<Resolution<void>> sendGate; // holds every send until resolved
    std::optional<std::size_t> failSendAt;    // index of the frame whose send fails
    std::string transcript = "hello world";
    std::vector<CapturedAudioFrame> sent;
    bool started = false, cancelled = false, closed = false;

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        auto shared = stream; // co_return of a member would move it out
        co_return shared;
    }
    QCoro::Task<ProviderAvailability> availability() override { co_return ProviderAvailability::available(); }
    QCoro::Task<void> start(DictationRequest, std::vector<std::string>) override {
        if (startGate) {
            auto gate = *startGate;
            co_await gate.value();
        }
        started = true;
    }
    QCoro::Task<void> send(CapturedAudioFrame frame) override {
        if (sendGate) {
            auto gate = *sendGate;
            co_await gate.value();
        }
        if (failSendAt && *failSendAt == sent.size())
            throw WendralError::providerUnavailable("Deepgram socket");
        sent.push_back(std::move(frame));
    }
    QCoro::Task<std::string> finish() override {
        std::string text = transcript;
        co_return text;
    }
    QCoro::Task<void> cancel() override {
        cancelled = true;
        co_return;
    }
    QCoro::Task<void> close() override {
        closed = true;
        co_return;
    }

private:
    SpeechModelDescriptor model_;
};

} // namespace tolvane::testing
