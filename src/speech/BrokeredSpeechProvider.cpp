/*
 * Runs a cloud speech model over one session object that lives as long as the provider and is
 * connected anew on each start. A start fetches a credential, checks its expiry and connects in
 * the wire format derived from the model's provider; sending and finishing derive that format
 * again. The cost is worked out from the duration the session reports.
 */
#include "speech/BrokeredSpeechProvider.h"

#include <algorithm>
#include <chrono>

#include "model/Keyterms.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {
constexpr auto freshnessMargin = std::chrono::seconds(5);
constexpr int defaultFinalizeMilliseconds = 1000;
} // namespace

Decimal BrokeredSpeechProvider::keytermHourlySurchargeUSD() {
    // Parsed once from text, as 0.04 has no exact binary double.
    static const Decimal surcharge = Decimal::parse("0.04").value_or(Decimal(0));
    return surcharge;
}

BrokeredSpeechProvider::BrokeredSpeechProvider(SpeechModelDescriptor model,
                                               std::shared_ptr<ProviderTokenBroker> broker,
                                               std::shared_ptr<WallClockSource> wallClock)
    : model_(std::move(model)), broker_(std::move(broker)), wallClock_(std::move(wallClock)),
      session_(std::make_unique<WebSocketSpeechSession>()) {}

BrokeredSpeechProvider::~BrokeredSpeechProvider() = default;

QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> BrokeredSpeechProvider::partialResults() {
    // Fetched once and kept, so repeated calls return the same stream until a start clears it.
    if (!stream_)
        stream_ = session_->partialResults();
    auto stream = stream_;
    co_return stream;
}

QCoro::Task<ProviderAvailability> BrokeredSpeechProvider::availability() {
    if (!broker_)
        co_return ProviderAvailability::requiresConfiguration();
    co_return co_await broker_->isConfigured(model_.id);
}

QCoro::Task<void> BrokeredSpeechProvider::start(DictationRequest, std::vector<std::string> keyterms) {
    if (!broker_)
        throw WendralError::providerUnavailable(model_.displayName);
    const TemporaryProviderCredential credential = co_await broker_->providerToken(model_.id, keyterms);
    // A credential with exactly 5 seconds left is refused, one with 6 is used. The refusal comes
    // before the stream or the session is touched, so both stay as they were.
    if (credential.expiresAt <= wallClock_->now() + freshnessMargin)
        throw WendralError::providerUnavailable("Expired " + model_.provider + " credential");
    const SpeechWireFormat format = wireFormat();
    // Remembered for the cost; keyterms that sanitizing reduces to nothing add no surcharge.
    assemblyAIKeytermsEnabled_ = format == SpeechWireFormat::assemblyAI && !sanitizedKeyterms(keyterms).empty();
    // A new connection replaces the stream, so the one handed out before belongs to it.
    stream_.reset();
    co_await session_->connect(credential, format, model_);
}

QCoro::Task<void> BrokeredSpeechProvider::send(CapturedAudioFrame frame) {
    co_await session_->send(std::move(frame), wireFormat());
}

QCoro::Task<std::string> BrokeredSpeechProvider::finish() {
    // A model for which the catalog gives no policy gets 1000 ms to finalize.
    const auto* policy = catalog::connectionPolicy(model_.id);
    const int timeout = policy ? policy->finalizeTimeoutMilliseconds : defaultFinalizeMilliseconds;
    co_return co_await session_->finish(wireFormat(), timeout);
}

QCoro::Task<void> BrokeredSpeechProvider::cancel() {
    session_->cancel();
    co_return;
}

QCoro::Task<void> BrokeredSpeechProvider::close() {
    session_->close();
    co_return;
}

QCoro::Task<std::optional<Decimal>> BrokeredSpeechProvider::reportedCostUSD() {
    if (wireFormat() != SpeechWireFormat::assemblyAI)
        co_return std::nullopt;
    const auto seconds = session_->providerSessionDurationSeconds();
    // Without a reported duration or an hourly price the cost is unknown, which is returned as
    // none rather than as zero.
    if (!seconds || !model_.pricePerAudioHourUSD)
        co_return std::nullopt;
    const Decimal hourly =
        *model_.pricePerAudioHourUSD + (assemblyAIKeytermsEnabled_ ? keytermHourlySurchargeUSD() : Decimal(0));
    const auto measured = Decimal::fromDouble(std::max(*seconds, 0.0));
    if (!measured)
        co_return std::nullopt;
    // At 0.15 an hour with keyterms, 1800 seconds cost 0.19 * 1800 / 3600 = 0.095.
    co_return hourly * *measured / Decimal(3600);
}

} // namespace tolvane
