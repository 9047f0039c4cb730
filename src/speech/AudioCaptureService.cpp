#include "speech/AudioCaptureService.h"

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/TaskHandle.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {
const Logger& log() {
    static const Logger logger("AudioCapture");
    return logger;
}
constexpr const char* defaultRoute = "Default microphone";

// The handlers hold the processor, never the service: reads may still arrive on the input
// thread while the service is being destroyed.
QCoro::Task<bool> openInto(std::shared_ptr<AudioInputPort> input, std::shared_ptr<AudioTapProcessor> tap) {
    return input->start([tap](const char* pcm, qsizetype size,
                              ContinuousInstant capturedAt) { tap->process(pcm, size, capturedAt); },
                        [tap](std::string reason) {
                            tap->processError(
                                std::make_exception_ptr(WendralError::audioCaptureFailed(std::move(reason))));
                        });
}

template <class Outcome>
QCoro::Task<void> reportOpen(std::shared_ptr<AudioInputPort> input, std::shared_ptr<AudioTapProcessor> tap,
                             Resolution<Outcome> outcome) {
    bool opened = false;
    try {
        opened = co_await openInto(std::move(input), std::move(tap));
    } catch (const std::exception& error) {
        log().error(std::string("The audio input failed to open: ") + userMessageOf(error));
    }
    outcome.resolve(opened ? Outcome::opened : Outcome::failed);
}

template <class Outcome>
QCoro::Task<void> reportLimit(std::shared_ptr<SleepSource> sleeps, Resolution<Outcome> outcome,
                              std::stop_token token) {
    try {
        co_await sleeps->sleepFor(AudioCaptureService::openLimit, token);
    } catch (const std::exception&) {
        co_return; // the wait ended otherwise
    }
    outcome.resolve(Outcome::late);
}

QCoro::Task<void> reopen(std::shared_ptr<AudioInputPort> input, std::shared_ptr<AudioTapProcessor> tap) {
    bool reopened = false;
    if (input->probe().available)
        reopened = co_await openInto(std::move(input), std::move(tap));
    if (!reopened)
        log().error("The audio input did not reopen after its configuration changed");
}

// Nobody waits for a close: the take has let go of the input already, and a later open is
// queued behind it.
void closeLater(const std::shared_ptr<AudioInputPort>& input) {
    TaskHandle::start([input](std::stop_token) { return input->stop(); }, "microphone close");
}
} // namespace

AudioCaptureService::AudioCaptureService(std::shared_ptr<AudioInputPort> input,
                                         std::shared_ptr<WallClockSource> wallClock,
                                         std::shared_ptr<SleepSource> sleeps, QObject* parent)
    : QObject(parent), input_(std::move(input)), wallClock_(std::move(wallClock)), sleeps_(std::move(sleeps)),
      tapProcessor_(std::make_shared<AudioTapProcessor>()) {}

AudioCaptureService::~AudioCaptureService() {
    tapProcessor_->detachDispatcher();
    // Between takes the stream is closed already.
    if (input_ && (isCapturingSession_ || opening_ || input_->isRunning()))
        closeLater(input_);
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

// The take's dispatcher, cadence and pending samples stay, so a take runs on across a change
// of the default input. Between takes nothing is open, and the next take finds the new input.
void AudioCaptureService::rebuildAfterConfigurationChange() {
    if (!isCapturingSession_) {
        input_->prepare();
        return;
    }
    log().info("The audio input configuration changed during a take; reopening the input");
    // Both asked for now, in this order, so that the take's own close comes after them.
    closeLater(input_);
    TaskHandle::start([input = input_, tap = tapProcessor_](std::stop_token) { return reopen(input, tap); },
                      "microphone reopen");
}

// The stream lives exactly as long as the take: the desktop's microphone indicator, and the
// user, can trust that nothing listens between dictations.
void AudioCaptureService::closeInput() {
    tapProcessor_->detachDispatcher();
    isCapturingSession_ = false;
    if (opening_)
        std::exchange(opening_, std::nullopt)->resolve(OpenOutcome::abandoned);
    if (input_)
        closeLater(input_);
}

QCoro::Task<void> AudioCaptureService::beginCapture(Uuid sessionID, std::int64_t cadenceMilliseconds,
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
    // The take exists from here: the first read already belongs to it, and a stop or a discard
    // while the input opens ends it like any take.
    tapProcessor_->attachDispatcher(dispatcher, AudioTapProcessor::cadenceSamples(cadenceMilliseconds));
    sessionBuffer_ = buffer;
    frameDispatcher_ = dispatcher;
    isCapturingSession_ = true;

    QPointer<AudioCaptureService> self(this);
    std::shared_ptr<AudioInputPort> input = input_;
    const OpenOutcome opened = co_await openWithinLimit();
    // Stopped or discarded meanwhile: its close was asked for after this open, so it closes it.
    if (!self || opened == OpenOutcome::abandoned || !self->isCapturingSession_ ||
        self->frameDispatcher_ != dispatcher)
        throw CancellationError();
    self->opening_.reset();
    if (opened == OpenOutcome::opened)
        co_return;
    self->tapProcessor_->detachDispatcher();
    (void)dispatcher->stopAccepting();
    self->sessionBuffer_.reset();
    self->frameDispatcher_.reset();
    self->isCapturingSession_ = false;
    if (opened == OpenOutcome::failed)
        throw WendralError::audioCaptureFailed("No active input route");
    // The open still waits for the server; this close is queued behind it.
    closeLater(input);
    log().error("The audio input did not open in time; the take is refused");
    throw WendralError::audioCaptureFailed(route + " did not open within 1 second");
}

QCoro::Task<AudioCaptureService::OpenOutcome> AudioCaptureService::openWithinLimit() {
    Resolution<OpenOutcome> outcome;
    opening_ = outcome;
    TaskHandle::start([input = input_, tap = tapProcessor_,
                       outcome](std::stop_token) { return reportOpen(input, tap, outcome); },
                      "microphone open");
    if (outcome.isResolved())
        co_return co_await outcome.value();
    TaskHandle limit = TaskHandle::start(
        [sleeps = sleeps_, outcome](std::stop_token token) { return reportLimit(sleeps, outcome, token); },
        "microphone open limit");
    const OpenOutcome opened = co_await outcome.value();
    limit.cancel();
    co_return opened;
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
