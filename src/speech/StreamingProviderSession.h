#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/async/AsyncStream.h"
#include "base/async/Resolution.h"
#include "base/async/TaskHandle.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/SpeechPartial.h"
#include "model/SpeechProvider.h"

namespace tolvane {

// Stands between capture and one speech provider for one dictation. It keeps every frame, so
// a fallback provider can be fed the whole take again from the first frame; a provider
// generation makes the late work of a replaced or cancelled provider harmless. Lives on one
// thread's event loop; its background work holds it weakly.
class StreamingProviderSession : public std::enable_shared_from_this<StreamingProviderSession> {
    struct Private {};

public:
    static std::shared_ptr<StreamingProviderSession>
    make(std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system());
    StreamingProviderSession(Private, std::shared_ptr<ContinuousClockSource> clock);
    ~StreamingProviderSession();

    // The stream the dictation reads partial transcripts from; replaces any earlier one.
    std::shared_ptr<AsyncStream<SpeechPartial>> makePartialStream();
    void addFrame(CapturedAudioFrame frame);

    // Starts the provider and sends it every frame from the first. `token` is the caller's:
    // once it is stopped the attach ends with CancellationError after the start.
    QCoro::Task<void> attachProvider(std::shared_ptr<SpeechProvider> provider, DictationRequest request,
                                     std::vector<std::string> hints, std::stop_token token = {});
    // Cancels and closes the attached provider, then attaches the new one.
    QCoro::Task<void> replaceProvider(std::shared_ptr<SpeechProvider> provider, DictationRequest request,
                                      std::vector<std::string> hints, std::stop_token token = {});
    // Waits until every frame has been sent, then returns the provider's final transcript.
    QCoro::Task<std::string> finish(std::stop_token token = {});
    // The partial stream ends with WendralError::canceled.
    QCoro::Task<void> cancel();
    // The partial stream ends normally.
    QCoro::Task<void> close();

    const std::optional<SpeechModelDescriptor>& activeModel() const { return activeModel_; }
    // The attached engine's backlog, with the frames not yet sent to it counted as audio it has
    // not reached; none when no engine is attached or it decodes elsewhere.
    std::optional<DecodingBacklog> decodingBacklog() const;
    std::optional<double> lastFrameDrainMilliseconds() const { return lastFrameDrainMilliseconds_; }
    std::optional<double> lastProviderFinalizeMilliseconds() const { return lastProviderFinalizeMilliseconds_; }

private:
    using Self = std::shared_ptr<StreamingProviderSession>;
    using Weak = std::weak_ptr<StreamingProviderSession>;

    static QCoro::Task<void> attach(Self self, std::shared_ptr<SpeechProvider> provider, DictationRequest request,
                                    std::vector<std::string> hints, std::stop_token token);
    static QCoro::Task<void> replace(Self self, std::shared_ptr<SpeechProvider> provider,
                                     DictationRequest request, std::vector<std::string> hints,
                                     std::stop_token token);
    static QCoro::Task<std::string> finishing(Self self, std::stop_token token);
    static QCoro::Task<void> shutDown(Self self, bool cancelling);
    static QCoro::Task<void> forwardPartials(Weak weak, AsyncStream<SpeechPartial>::Reader stream,
                                             std::int64_t generation, std::stop_token token);
    static QCoro::Task<void> drainFrames(Weak weak, std::int64_t generation, std::stop_token token);
    static QCoro::Task<void> waitForFrameDrain(Self self, std::int64_t generation);

    void startDrain(std::optional<std::int64_t> generation = std::nullopt);
    void stopForwarding();
    void resumeDrainWaiters();
    void invalidateGeneration();
    void teardown();

    std::shared_ptr<ContinuousClockSource> clock_;
    std::shared_ptr<SpeechProvider> provider_;
    bool isReady_ = false;
    std::vector<CapturedAudioFrame> frames_;
    std::size_t nextFrameToSendIndex_ = 0;
    std::int64_t providerGeneration_ = 0;
    std::optional<std::int64_t> drainingGeneration_;
    std::optional<TaskHandle> drainTask_;
    std::vector<Resolution<void>> frameDrainWaiters_;
    std::exception_ptr sendError_;
    std::shared_ptr<AsyncStream<SpeechPartial>> partialStream_;
    std::optional<TaskHandle> partialTask_;
    std::optional<SpeechModelDescriptor> activeModel_;
    std::optional<double> lastFrameDrainMilliseconds_;
    std::optional<double> lastProviderFinalizeMilliseconds_;
};

} // namespace tolvane
