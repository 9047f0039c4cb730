#include "speech/AudioCaptureService.h"

#include "base/Log.h"
#include "base/async/TaskHandle.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {
const Logger& log() {
    static const Logger logger("AudioCapture");
    return logger;
}
constexpr const char* defaultRoute = "Default microphone";
} // namespace

AudioCaptureService::AudioCaptureService(std::shared_ptr<AudioInputPort> input,
                                         std::shared_ptr<WallClockSource> wallClock, QObject* parent)
    : QObject(parent), input_(std::move(input)), wallClock_(std::move(wallClock)),
      tapProcessor_(std::make_shared<AudioTapProcessor>()) {}

AudioCaptureService::~AudioCaptureService() {
    tapProcessor_->detachDispatcher();
    if (input_)
        input_->stop();
}

void AudioCaptureService::prepare() {
    if (!input_ || !input_->probe().available)
        return;
    input_->prepare();
    if (!observerInstalled_) {
        observerInstalled_ = true;
        connect(input_.get(), &AudioInputPort::configurationChanged, this,
                &AudioCaptureService::rebuildAfterConfigurationChange);
    }
}

void AudioCaptureService::startInputIfNeeded() {
    if (input_->isRunning())
        return;
    // The handlers hold the processor, never the service: reads may still arrive on the input
    // thread while the service is being destroyed.
    auto tap = tapProcessor_;
    const bool started = input_->start(
        [tap](const char* pcm, qsizetype size, ContinuousInstant capturedAt) { tap->process(pcm, size, capturedAt); },
        [tap](std::string reason) {
            tap->processError(std::make_exception_ptr(WendralError::audioCaptureFailed(std::move(reason))));
        });
    if (!started)
        log().error("The audio input did not start");
}

// The take's dispatcher, cadence and pending samples stay, so a take runs on across a change
// of the default input. Between takes nothing is open, and the next take finds the new input.
void AudioCaptureService::rebuildAfterConfigurationChange() {
    if (!isCapturingSession_) {
        input_->prepare();
        return;
    }
    log().info("The audio input configuration changed during a take; reopening the input");
    input_->stop();
    if (input_->probe().available)
        startInputIfNeeded();
}

// The stream lives exactly as long as the take: the desktop's microphone indicator, and the
// user, can trust that nothing listens between dictations.
void AudioCaptureService::closeInput() {
    tapProcessor_->detachDispatcher();
    isCapturingSession_ = false;
    if (input_)
        input_->stop();
}

void AudioCaptureService::beginCapture(const Uuid& sessionID, std::int64_t cadenceMilliseconds,
                                       OrderedAudioFrameDispatcher::FrameHandler onFrame,
                                       OrderedAudioFrameDispatcher::ErrorHandler onError) {
    if (isCapturingSession_ || stopTask_)
        throw WendralError::audioCaptureFailed("A recording is already active");
    sealedSnapshot_.reset();
    stopGeneration_.reset();
    prepare();
    if (!input_ || !input_->probe().available)
        throw WendralError::audioCaptureFailed("No active input route");
    const std::string route = input_->defaultInputName().value_or(defaultRoute);
    auto buffer = std::make_shared<AudioSessionBuffer>(sessionID, wallClock_->now(), route, wallClock_);
    auto dispatcher = OrderedAudioFrameDispatcher::make(buffer, std::move(onFrame), std::move(onError));
    // Attached before the stream opens, so the first read already belongs to the take.
    tapProcessor_->attachDispatcher(dispatcher, AudioTapProcessor::cadenceSamples(cadenceMilliseconds));
    startInputIfNeeded();
    if (!input_->isRunning()) {
        tapProcessor_->detachDispatcher();
        (void)dispatcher->stopAccepting();
        throw WendralError::audioCaptureFailed("No active input route");
    }
    sessionBuffer_ = std::move(buffer);
    frameDispatcher_ = std::move(dispatcher);
    isCapturingSession_ = true;
}

QCoro::Task<void> AudioCaptureService::runStop(std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher,
                                               std::shared_ptr<AudioSessionBuffer> buffer,
                                               Resolution<Sealed> result) {
    if (dispatcher)
        co_await dispatcher->stopAccepting().value();
    result.resolve(buffer ? Sealed(buffer->snapshotSession()) : Sealed());
}

QCoro::Task<std::optional<CapturedAudioSession>> AudioCaptureService::stopCapture() {
    if (sealedSnapshot_) {
        Sealed sealed = sealedSnapshot_; // co_return of a member would move it out
        co_return sealed;
    }
    QPointer<AudioCaptureService> self(this);
    if (!stopTask_) {
        if (isCapturingSession_)
            closeInput();
        const Uuid generation = Uuid::random();
        Resolution<Sealed> result;
        stopGeneration_ = generation;
        stopTask_ = result;
        TaskHandle::start([dispatcher = frameDispatcher_, buffer = sessionBuffer_, result](std::stop_token) {
            return runStop(dispatcher, buffer, result);
        });
        Sealed sealed = co_await result.value();
        if (!self || self->stopGeneration_ != generation)
            co_return std::nullopt;
        self->sealedSnapshot_ = sealed;
        self->stopGeneration_.reset();
        self->stopTask_.reset();
        self->sessionBuffer_.reset();
        self->frameDispatcher_.reset();
        co_return sealed;
    }
    if (!stopGeneration_)
        co_return std::nullopt;
    const Uuid generation = *stopGeneration_;
    Sealed sealed = co_await stopTask_->value();
    if (!self)
        co_return std::nullopt;
    if (self->stopGeneration_ == generation)
        co_return sealed;
    Sealed current = self->sealedSnapshot_;
    co_return current;
}

QCoro::Task<void> AudioCaptureService::discardCapture() {
    if (isCapturingSession_)
        closeInput();
    stopGeneration_.reset();
    auto stop = std::exchange(stopTask_, std::nullopt);
    auto dispatcher = std::exchange(frameDispatcher_, nullptr);
    auto buffer = std::exchange(sessionBuffer_, nullptr);
    sealedSnapshot_.reset();
    if (stop)
        co_await stop->value();
    else if (dispatcher)
        co_await dispatcher->stopAccepting().value();
    if (buffer)
        buffer->resetFrames();
}

} // namespace tolvane
