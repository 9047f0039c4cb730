#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "dictation/ProviderSources.h"
#include "model/ModelCatalog.h"
#include "model/WendralError.h"

namespace tolvane::testing {

// A speech engine whose every step the test scripts: a delay on the shared virtual time, an
// error, or a hang that only its cancel, close or the end of the test releases.
class ScriptedSpeechProvider final : public SpeechProvider {
public:
    struct Script {
        std::string transcript = "hello world";
        std::vector<std::string> partials; // sent as soon as the engine starts
        // The samples of the take the partials' decode heard, where the engine says.
        std::optional<std::int64_t> partialsHeard;
        std::chrono::milliseconds startDelay{0};
        std::chrono::milliseconds finishDelay{0};
        std::exception_ptr startError;
        std::exception_ptr finishError;
        bool hangStart = false;
        bool hangFinish = false;
        // Its cancel never returns, as an engine stuck in a native call would.
        bool hangCancel = false;
        // Its close returns only once `letClose` (or the end of the test) lets it, as a local
        // engine that lets go of its model may take a while.
        bool hangClose = false;
        ProviderAvailability availability = ProviderAvailability::available();
        std::optional<Decimal> cost;
        // Decodes here, as the on-device engine does: each second of audio sent costs this many
        // seconds of virtual time, one after the other, and the finish waits for them first.
        std::optional<double> decodePace;
    };

    ScriptedSpeechProvider(const SpeechModelDescriptor& model, Script script, std::shared_ptr<SleepSource> sleeps)
        : model_(model), script_(std::move(script)), sleeps_(std::move(sleeps)) {}
    ~ScriptedSpeechProvider() override { release(); }

    std::shared_ptr<AsyncStream<SpeechPartial>> stream = AsyncStream<SpeechPartial>::make();
    std::vector<std::string> keyterms;
    std::size_t framesReceived = 0;
    bool started = false, finished = false, cancelled = false, closed = false;

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        auto shared = stream;
        co_return shared;
    }
    QCoro::Task<ProviderAvailability> availability() override {
        ProviderAvailability answer = script_.availability;
        co_return answer;
    }
    QCoro::Task<void> start(DictationRequest, std::vector<std::string> terms) override {
        keyterms = terms;
        std::shared_ptr<SleepSource> sleeps = sleeps_;
        const auto delay = script_.startDelay;
        if (delay.count() > 0)
            co_await sleeps->sleepFor(delay, std::stop_token());
        if (script_.hangStart) {
            Resolution<void> gate = hang_;
            co_await gate.value();
        }
        if (script_.startError)
            std::rethrow_exception(script_.startError);
        started = true;
        for (const auto& text : script_.partials) {
            SpeechPartial partial;
            partial.text = text;
            partial.heardSampleCount = script_.partialsHeard;
            stream->yield(partial);
        }
    }
    QCoro::Task<void> send(CapturedAudioFrame frame) override {
        ++framesReceived;
        if (script_.decodePace && frame.sampleRate > 0) {
            const auto audio = std::chrono::microseconds(frame.sampleCount * 1'000'000 / frame.sampleRate);
            busyUntil_ = std::max(busyUntil_, now()) +
                         std::chrono::duration_cast<std::chrono::nanoseconds>(audio * *script_.decodePace);
            sentAudio_ += audio;
        }
        co_return;
    }
    std::optional<DecodingBacklog> decodingBacklog() const override {
        if (!script_.decodePace)
            return std::nullopt;
        const auto work = std::max(busyUntil_ - now(), std::chrono::nanoseconds(0));
        const auto unprocessed =
            std::chrono::duration_cast<std::chrono::milliseconds>(work / *script_.decodePace);
        return DecodingBacklog{
            unprocessed, std::chrono::duration_cast<std::chrono::milliseconds>(sentAudio_) - unprocessed,
            script_.decodePace};
    }
    QCoro::Task<std::string> finish() override {
        std::shared_ptr<SleepSource> sleeps = sleeps_;
        if (script_.decodePace) {
            const auto work = std::max(busyUntil_ - now(), std::chrono::nanoseconds(0));
            if (work.count() > 0)
                co_await sleeps->sleepFor(work, std::stop_token());
        }
        const auto delay = script_.finishDelay;
        if (delay.count() > 0)
            co_await sleeps->sleepFor(delay, std::stop_token());
        if (script_.hangFinish) {
            Resolution<void> gate = hang_;
            co_await gate.value();
        }
        if (script_.finishError)
            std::rethrow_exception(script_.finishError);
        finished = true;
        std::string text = script_.transcript;
        co_return text;
    }
    QCoro::Task<void> cancel() override {
        cancelled = true;
        hang_.reject(std::make_exception_ptr(WendralError::canceled()));
        if (script_.hangCancel) {
            Resolution<void> gate = cancelHang_;
            co_await gate.value();
        }
    }
    QCoro::Task<void> close() override {
        closed = true;
        if (script_.hangClose) {
            Resolution<void> gate = closeHang_;
            co_await gate.value();
        }
        release();
        stream->finish();
    }
    void letClose() { closeHang_.resolve(); }
    QCoro::Task<std::optional<Decimal>> reportedCostUSD() override {
        std::optional<Decimal> cost = script_.cost;
        co_return cost;
    }
    // Ends every hang, the cancel's too.
    void release() {
        hang_.reject(std::make_exception_ptr(WendralError::canceled()));
        cancelHang_.reject(std::make_exception_ptr(WendralError::canceled()));
        closeHang_.resolve();
    }

private:
    ContinuousInstant now() const {
        const auto manual = std::dynamic_pointer_cast<ManualSleepSource>(sleeps_);
        return manual ? manual->now() : ContinuousClock::now();
    }

    SpeechModelDescriptor model_;
    Script script_;
    std::shared_ptr<SleepSource> sleeps_;
    Resolution<void> hang_;
    Resolution<void> cancelHang_;
    Resolution<void> closeHang_;
    ContinuousInstant busyUntil_{};
    std::chrono::microseconds sentAudio_{0};
};

// Hands out scripted engines by model identifier; an identifier without a script gets the
// default script, one the catalogue lacks the factory's own refusal.
class ScriptedSpeechSource final : public SpeechProviderSource {
public:
    explicit ScriptedSpeechSource(std::shared_ptr<SleepSource> sleeps) : sleeps_(std::move(sleeps)) {}
    std::map<std::string, ScriptedSpeechProvider::Script> scripts;
    ScriptedSpeechProvider::Script defaultScript;
    // Each engine made takes the next of these as its transcript, while any are left: takes
    // whose engines are made one after another each say their own words.
    mutable std::deque<std::string> transcripts;
    mutable std::vector<std::shared_ptr<ScriptedSpeechProvider>> made;

    std::shared_ptr<SpeechProvider> makeProvider(const std::string& modelID) const override {
        const auto* model = catalog::speechModel(modelID);
        if (!model)
            throw WendralError::providerUnavailable(modelID);
        const auto found = scripts.find(modelID);
        ScriptedSpeechProvider::Script script = found == scripts.end() ? defaultScript : found->second;
        if (!transcripts.empty()) {
            script.transcript = transcripts.front();
            transcripts.pop_front();
        }
        auto provider = std::make_shared<ScriptedSpeechProvider>(*model, std::move(script), sleeps_);
        made.push_back(provider);
        return provider;
    }
    void releaseAll() const {
        for (const auto& provider : made)
            provider->release();
    }

private:
    std::shared_ptr<SleepSource> sleeps_;
};

// A polish engine that answers from a script: a text (the request's transcript when absent),
// usage and cost, an error, a delay or a hang.
class ScriptedCleanupProvider final : public CleanupProvider {
public:
    struct Script {
        std::optional<std::string> text;
        std::optional<int> inputTokens;
        std::optional<int> outputTokens;
        std::optional<Decimal> cost;
        std::exception_ptr error;
        std::chrono::milliseconds delay{0};
        bool hang = false;
    };
    ScriptedCleanupProvider(const CleanupModelDescriptor& model, std::deque<Script> scripts,
                            std::shared_ptr<SleepSource> sleeps)
        : model_(model), scripts_(std::move(scripts)), sleeps_(std::move(sleeps)) {}
    ~ScriptedCleanupProvider() override { release(); }

    std::vector<CleanupRequest> requests;

    const CleanupModelDescriptor& model() const override { return model_; }
    QCoro::Task<CleanupResult> cleanup(CleanupRequest request) override {
        requests.push_back(request);
        Script script;
        if (!scripts_.empty()) {
            script = scripts_.front();
            if (scripts_.size() > 1)
                scripts_.pop_front();
        }
        std::shared_ptr<SleepSource> sleeps = sleeps_;
        if (script.delay.count() > 0)
            co_await sleeps->sleepFor(script.delay, std::stop_token());
        if (script.hang) {
            Resolution<void> gate = hang_;
            co_await gate.value();
        }
        if (script.error)
            std::rethrow_exception(script.error);
        CleanupResult result;
        result.text = script.text.value_or(request.transcript);
        result.provider = model_.provider;
        result.modelID = model_.id;
        result.inputTokens = script.inputTokens;
        result.outputTokens = script.outputTokens;
        result.measuredCostUSD = script.cost;
        co_return result;
    }
    void release() { hang_.reject(std::make_exception_ptr(WendralError::canceled())); }

private:
    CleanupModelDescriptor model_;
    std::deque<Script> scripts_;
    std::shared_ptr<SleepSource> sleeps_;
    Resolution<void> hang_;
};

class ScriptedCleanupSource final : public CleanupProviderSource {
public:
    explicit ScriptedCleanupSource(std::shared_ptr<SleepSource> sleeps) : sleeps_(std::move(sleeps)) {}
    // Per model, the answers of its successive calls; the last one repeats.
    std::map<std::string, std::deque<ScriptedCleanupProvider::Script>> scripts;
    mutable std::vector<std::shared_ptr<ScriptedCleanupProvider>> made;

    std::shared_ptr<CleanupProvider> makeCleanupProvider(const std::string& modelID) const override {
        const auto* model = catalog::cleanupModel(modelID);
        if (!model)
            throw WendralError::providerUnavailable(modelID);
        const auto found = scripts.find(modelID);
        auto provider = std::make_shared<ScriptedCleanupProvider>(
            *model, found == scripts.end() ? std::deque<ScriptedCleanupProvider::Script>{} : found->second, sleeps_);
        made.push_back(provider);
        return provider;
    }
    void releaseAll() const {
        for (const auto& provider : made)
            provider->release();
    }

private:
    std::shared_ptr<SleepSource> sleeps_;
};

} // namespace tolvane::testing
