#pragma once

#include <memory>
#include <optional>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "model/ProviderTokenBroker.h"
#include "model/SpeechProvider.h"
#include "speech/SpeechWireFormat.h"
#include "speech/WebSocketSpeechSession.h"

namespace tolvane {

// Every realtime cloud engine as a speech provider: a fresh short-lived credential from the
// credential source on each start, then one realtime socket in the model's dialect.
class BrokeredSpeechProvider final : public SpeechProvider {
public:
    // AssemblyAI charges this much more per hour when keyterms are used.
    static Decimal keytermHourlySurchargeUSD();

    BrokeredSpeechProvider(SpeechModelDescriptor model, std::shared_ptr<ProviderTokenBroker> broker,
                           std::shared_ptr<WallClockSource> wallClock = WallClockSource::system());
    ~BrokeredSpeechProvider() override;

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override;
    QCoro::Task<ProviderAvailability> availability() override;
    QCoro::Task<void> start(DictationRequest request, std::vector<std::string> keyterms) override;
    QCoro::Task<void> send(CapturedAudioFrame frame) override;
    QCoro::Task<std::string> finish() override;
    QCoro::Task<void> cancel() override;
    QCoro::Task<void> close() override;
    QCoro::Task<std::optional<Decimal>> reportedCostUSD() override;

    SpeechWireFormat wireFormat() const { return wireFormatForProvider(model_.provider); }
    const std::shared_ptr<ProviderTokenBroker>& broker() const { return broker_; }
    WebSocketSpeechSession& session() { return *session_; }

private:
    SpeechModelDescriptor model_;
    std::shared_ptr<ProviderTokenBroker> broker_;
    std::shared_ptr<WallClockSource> wallClock_;
    std::unique_ptr<WebSocketSpeechSession> session_;
    std::shared_ptr<AsyncStream<SpeechPartial>> stream_;
    bool assemblyAIKeytermsEnabled_ = false;
};

} // namespace tolvane
