#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/async/Resolution.h"
#include "platform/OnDeviceRecognizer.h"

namespace tolvane::testing {

// A recogniser whose results the test publishes by hand; it records the audio it accepts.
class FakeRecognitionSession final : public RecognitionSession {
public:
    std::shared_ptr<AsyncStream<RecognizerResult>> stream = AsyncStream<RecognizerResult>::make();
    std::vector<QByteArray> accepted;
    bool cancelled = false;
    bool finalizeRequested = false;
    // What the test says the decoder has not reached yet, has decoded, and its pace; the
    // speech since its last pause, and what it will hear again at the end.
    std::chrono::milliseconds backlog{0};
    std::chrono::milliseconds decoded{0};
    std::optional<double> pace;
    std::chrono::milliseconds open{0};
    std::chrono::milliseconds again{0};
    // The finalize completes when the test resolves this (or at once when it is resolved).
    Resolution<void> finalized;

    void accept(QByteArray pcm16) override { accepted.push_back(std::move(pcm16)); }
    std::chrono::milliseconds unprocessedAudio() const override { return backlog; }
    std::chrono::milliseconds decodedAudio() const override { return decoded; }
    std::optional<double> measuredPace() const override { return pace; }
    std::chrono::milliseconds openUtterance() const override { return open; }
    std::chrono::milliseconds decodedAgainAtEnd() const override { return again; }
    std::shared_ptr<AsyncStream<RecognizerResult>> results() override { return stream; }
    QCoro::Task<void> finalizeThroughEndOfInput() override {
        finalizeRequested = true;
        auto done = finalized;
        co_await done.value();
        stream->finish();
    }
    // Like the real one, cancelling also ends a finalize in progress.
    void cancelNow() override {
        cancelled = true;
        stream->finish();
        finalized.resolve();
    }
};

class FakeOnDeviceRecognizer final : public OnDeviceRecognizer {
public:
    bool available = true;
    bool supportsEnglish = true;
    RecognizerAssetStatus status = RecognizerAssetStatus::installed;
    bool prepares = true;
    int prepareCalls = 0;
    std::vector<std::string> reserved;
    std::vector<std::string> lastContextualStrings;
    std::vector<std::shared_ptr<FakeRecognitionSession>> sessions;

    bool isAvailable() override { return available; }
    std::optional<std::string> supportedLocale(std::string_view) override {
        return supportsEnglish ? std::optional<std::string>("en-US") : std::nullopt;
    }
    RecognizerAssetStatus assetStatus(const std::string&) override { return status; }
    QCoro::Task<void> installAssets(std::string) override {
        if (status != RecognizerAssetStatus::installed)
            throw Error("The model is not installed. Run: scripts/install-deps");
        co_return;
    }
    std::vector<std::string> reservedLocales() override { return reserved; }
    void reserve(const std::string& locale) override { reserved.push_back(locale); }
    QCoro::Task<bool> prepare(std::string) override {
        ++prepareCalls;
        co_return prepares;
    }
    QCoro::Task<std::unique_ptr<RecognitionSession>> startSession(std::string,
                                                                  std::vector<std::string> contextual) override {
        lastContextualStrings = contextual;
        auto session = std::make_shared<FakeRecognitionSession>();
        sessions.push_back(session);
        co_return std::make_unique<Forwarding>(session);
    }

private:
    // The provider owns its session; the test keeps a view of the same state.
    struct Forwarding final : RecognitionSession {
        explicit Forwarding(std::shared_ptr<FakeRecognitionSession> target) : target(std::move(target)) {}
        void accept(QByteArray pcm16) override { target->accept(std::move(pcm16)); }
        std::shared_ptr<AsyncStream<RecognizerResult>> results() override { return target->results(); }
        QCoro::Task<void> finalizeThroughEndOfInput() override { return target->finalizeThroughEndOfInput(); }
        void cancelNow() override { target->cancelNow(); }
        std::chrono::milliseconds unprocessedAudio() const override { return target->unprocessedAudio(); }
        std::chrono::milliseconds decodedAudio() const override { return target->decodedAudio(); }
        std::optional<double> measuredPace() const override { return target->measuredPace(); }
        std::chrono::milliseconds openUtterance() const override { return target->openUtterance(); }
        std::chrono::milliseconds decodedAgainAtEnd() const override { return target->decodedAgainAtEnd(); }
        std::shared_ptr<FakeRecognitionSession> target;
    };
};

} // namespace tolvane::testing
