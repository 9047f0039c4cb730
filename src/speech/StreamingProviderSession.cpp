/*
 * Keeps the captured audio of one dictation and feeds it, in order, to one speech provider at a
 * time while passing the provider's partial texts to a single stream. Frames stay buffered after
 * they are sent, so a replacement provider hears the recording from the start. Each attach,
 * replacement and shutdown raises a generation number; coroutines remember theirs and compare it
 * after a suspension, so work for an earlier provider cannot change the current state. Finishing
 * needs an attached, ready provider and waits for the buffer to be sent; cancel or close then
 * clears everything.
 */
#include "speech/StreamingProviderSession.h"

#include "base/async/Cancellation.h"
#include "model/WendralError.h"
#include "speech/PartialStream.h"

namespace tolvane {

namespace {
constexpr const char* genericProviderName = "Speech provider";
} // namespace

// The session must be owned by a shared_ptr, since its methods call shared_from_this.
std::shared_ptr<StreamingProviderSession>
StreamingProviderSession::make(std::shared_ptr<ContinuousClockSource> clock) {
    return std::make_shared<StreamingProviderSession>(Private{}, std::move(clock));
}

StreamingProviderSession::StreamingProviderSession(Private, std::shared_ptr<ContinuousClockSource> clock)
    : clock_(std::move(clock)) {}

StreamingProviderSession::~StreamingProviderSession() {
    if (drainTask_)
        drainTask_->cancel();
    stopForwarding();
    // Nobody can be waiting on a session that is gone, but a waiter must never hang.
    for (auto& waiter : frameDrainWaiters_)
        waiter.resolve();
}

std::shared_ptr<AsyncStream<SpeechPartial>> StreamingProviderSession::makePartialStream() {
    partialStream_ = AsyncStream<SpeechPartial>::make();
    return partialStream_;
}

// Frames may arrive before a provider is ready: startDrain then does nothing, and attaching starts
// the drain over all that has gathered.
void StreamingProviderSession::addFrame(CapturedAudioFrame frame) {
    frames_.push_back(std::move(frame));
    startDrain();
}

// The shared pointer is passed as a coroutine parameter, so the session stays alive until the
// operation ends even if the caller lets go of it.
QCoro::Task<void> StreamingProviderSession::attachProvider(std::shared_ptr<SpeechProvider> provider,
                                                           DictationRequest request,
                                                           std::vector<std::string> hints, std::stop_token token) {
    return attach(shared_from_this(), std::move(provider), std::move(request), std::move(hints), std::move(token));
}

QCoro::Task<void> StreamingProviderSession::replaceProvider(std::shared_ptr<SpeechProvider> provider,
                                                            DictationRequest request,
                                                            std::vector<std::string> hints, std::stop_token token) {
    return replace(shared_from_this(), std::move(provider), std::move(request), std::move(hints), std::move(token));
}

QCoro::Task<std::string> StreamingProviderSession::finish(std::stop_token token) {
    return finishing(shared_from_this(), std::move(token));
}

QCoro::Task<void> StreamingProviderSession::cancel() { return shutDown(shared_from_this(), true); }

QCoro::Task<void> StreamingProviderSession::close() { return shutDown(shared_from_this(), false); }

std::optional<DecodingBacklog> StreamingProviderSession::decodingBacklog() const {
    if (!provider_)
        return std::nullopt;
    std::optional<DecodingBacklog> backlog = provider_->decodingBacklog();
    if (!backlog)
        return std::nullopt;
    // Adds audio that is still waiting here to what the provider reports. The frame being sent is
    // counted too, as the index moves only after its send succeeds. Summing in microseconds keeps
    // the fractions: 100 frames of 1024 samples at 48000 Hz give 2133 ms, where rounding each one
    // down would give 2100.
    std::int64_t unsentMicroseconds = 0;
    for (std::size_t i = nextFrameToSendIndex_; i < frames_.size(); ++i)
        if (frames_[i].sampleRate > 0)
            unsentMicroseconds += frames_[i].sampleCount * 1'000'000 / frames_[i].sampleRate;
    backlog->unprocessedAudio += std::chrono::milliseconds(unsentMicroseconds / 1000);
    return backlog;
}

QCoro::Task<void> StreamingProviderSession::attach(Self self, std::shared_ptr<SpeechProvider> provider,
                                                   DictationRequest request, std::vector<std::string> hints,
                                                   std::stop_token token) {
    // Raising the number makes any attach still in progress stale. The send index returns to zero
    // while the frames are kept, so this provider is sent the whole recording again.
    const std::int64_t generation = ++self->providerGeneration_;
    self->provider_ = provider;
    self->activeModel_ = provider->model();
    self->isReady_ = false;
    self->nextFrameToSendIndex_ = 0;
    self->sendError_ = nullptr;

    co_await provider->start(std::move(request), std::move(hints));
    throwIfCancelled(token);
    if (generation != self->providerGeneration_) {
        // A newer provider took over while this one started: it must not keep a connection.
        co_await provider->cancel();
        throw CancellationError();
    }
    auto stream = co_await provider->partialResults();
    if (generation != self->providerGeneration_)
        throw CancellationError();

    self->stopForwarding();
    self->partialTask_ = TaskHandle::start([weak = Weak(self), reader = stream->reader(), generation](std::stop_token stop) {
        return forwardPartials(weak, reader, generation, stop);
    });
    // Ready is set only after the partial reader is running, so no buffered audio goes out before
    // someone listens for its text. The drain may run through sends at once, which is why an error
    // can already be there to rethrow.
    self->isReady_ = true;
    self->startDrain(generation);
    if (self->sendError_)
        std::rethrow_exception(self->sendError_);
}

QCoro::Task<void> StreamingProviderSession::replace(Self self, std::shared_ptr<SpeechProvider> provider,
                                                    DictationRequest request, std::vector<std::string> hints,
                                                    std::stop_token token) {
    // The old provider is copied first because invalidateGeneration clears the member. It is
    // cancelled and closed before the new one starts, so the two do not overlap.
    auto old = self->provider_;
    self->invalidateGeneration();
    if (old) {
        co_await old->cancel();
        co_await old->close();
    }
    throwIfCancelled(token);
    self->provider_.reset();
    co_await attach(self, std::move(provider), std::move(request), std::move(hints), std::move(token));
}

// Sends the remaining audio before asking for the final text, since a provider can only transcribe
// what it has received. The local provider copy outlives a replacement or shutdown during the
// waits.
QCoro::Task<std::string> StreamingProviderSession::finishing(Self self, std::stop_token token) {
    const std::int64_t generation = self->providerGeneration_;
    if (!self->isReady_ || !self->provider_)
        throw WendralError::providerUnavailable(genericProviderName);
    auto provider = self->provider_;
    const auto drainStarted = self->clock_->now();
    co_await waitForFrameDrain(self, generation);
    const auto drainEnded = self->clock_->now();
    std::string transcript = co_await provider->finish();
    const auto finishEnded = self->clock_->now();
    // The timings are stored only for a result that still counts; a cancelled or outdated finish
    // leaves the previous values alone.
    throwIfCancelled(token);
    if (generation != self->providerGeneration_)
        throw CancellationError();
    self->lastFrameDrainMilliseconds_ = millisecondsBetween(drainStarted, drainEnded);
    self->lastProviderFinalizeMilliseconds_ = millisecondsBetween(drainEnded, finishEnded);
    co_return transcript;
}

// The generation is raised before the first wait, so a running attach or finish finds itself
// outdated when it resumes. The partial stream is ended before teardown drops it: with an error
// after a cancel, normally after a close.
QCoro::Task<void> StreamingProviderSession::shutDown(Self self, bool cancelling) {
    auto old = self->provider_;
    self->invalidateGeneration();
    if (old) {
        if (cancelling)
            co_await old->cancel();
        else
            co_await old->close();
    }
    self->stopForwarding();
    if (self->partialStream_) {
        if (cancelling)
            self->partialStream_->finishWithError(std::make_exception_ptr(WendralError::canceled()));
        else
            self->partialStream_->finish();
    }
    self->teardown();
}

QCoro::Task<void> StreamingProviderSession::forwardPartials(Weak weak, AsyncStream<SpeechPartial>::Reader stream,
                                                            std::int64_t generation, std::stop_token token) {
    for (;;) {
        std::optional<SpeechPartial> partial;
        try {
            partial = co_await stream.next(token);
        } catch (const CancellationError&) {
            co_return; // a newer provider took over, or the session ended
        } catch (...) {
            // A failure of the partial stream is kept as the send error, so it stops the drain and
            // reaches the caller through finish. Waking the waiters lets a finish that is already
            // waiting see it without the drain having ended.
            auto self = weak.lock();
            if (self && !token.stop_requested() && generation == self->providerGeneration_) {
                self->sendError_ = std::current_exception();
                self->resumeDrainWaiters();
            }
            co_return;
        }
        if (!partial || token.stop_requested())
            co_return;
        // The session is locked for one partial at a time; holding it across the wait for the next
        // would keep it alive as long as the provider's stream.
        auto self = weak.lock();
        if (!self)
            co_return;
        if (generation == self->providerGeneration_ && self->partialStream_)
            publishPartial(*self->partialStream_, std::move(*partial));
    }
}

// May be called at any time: it starts nothing when the provider is not ready, the generation is
// old, a send has failed, or a drain for this generation is running. That last test keeps frames
// in order, with one send at a time.
void StreamingProviderSession::startDrain(std::optional<std::int64_t> generation) {
    const std::int64_t g = generation.value_or(providerGeneration_);
    if (!isReady_ || g != providerGeneration_ || drainingGeneration_ == g || sendError_ || !provider_)
        return;
    // Must be set before the task starts, as the task may finish at once and clear it.
    drainingGeneration_ = g;
    auto task = TaskHandle::start(
        [weak = Weak(shared_from_this()), g](std::stop_token stop) { return drainFrames(weak, g, stop); });
    // A drain whose sends all completed at once has already ended and cleared its own state.
    if (drainingGeneration_ == g)
        drainTask_ = task;
}

QCoro::Task<void> StreamingProviderSession::drainFrames(Weak weak, std::int64_t generation,
                                                        std::stop_token token) {
    for (;;) {
        std::shared_ptr<SpeechProvider> provider;
        CapturedAudioFrame frame;
        {
            auto self = weak.lock();
            if (!self || token.stop_requested())
                co_return;
            if (!self->isReady_ || generation != self->providerGeneration_ || self->sendError_ ||
                self->nextFrameToSendIndex_ >= self->frames_.size() || !self->provider_)
                break;
            provider = self->provider_;
            // The frame is copied because the buffer can grow or be cleared while the send is
            // suspended. The strong reference to the session ends with this block, so a slow send
            // does not keep it alive.
            frame = self->frames_[self->nextFrameToSendIndex_];
        }
        std::exception_ptr failure;
        try {
            co_await provider->send(std::move(frame));
        } catch (...) {
            failure = std::current_exception();
        }
        auto self = weak.lock();
        if (!self || generation != self->providerGeneration_)
            co_return; // a stale provider's failure is dropped
        if (failure) {
            self->sendError_ = failure;
            break;
        }
        // Advances only after a successful send. The loop reads the buffer size again each time
        // round, so frames added meanwhile are sent by the same drain.
        ++self->nextFrameToSendIndex_;
    }
    auto self = weak.lock();
    // A drain of an older generation must not clear the state that now belongs to a newer one.
    if (self && self->drainingGeneration_ == generation) {
        self->drainingGeneration_.reset();
        self->drainTask_.reset();
        self->resumeDrainWaiters();
    }
}

QCoro::Task<void> StreamingProviderSession::waitForFrameDrain(Self self, std::int64_t generation) {
    self->startDrain(generation);
    // If all sends completed at once there is no drain left to wait for, and a waiter queued now
    // would have nobody to wake it.
    if (self->drainingGeneration_ == generation) {
        Resolution<void> waiter;
        self->frameDrainWaiters_.push_back(waiter);
        co_await waiter.value();
    }
    // Being woken does not mean the audio was sent. The generation is tested first because
    // invalidating it clears the send error and wakes waiters as well; then come a failed send and
    // frames left over.
    if (generation != self->providerGeneration_)
        throw CancellationError();
    if (self->sendError_)
        std::rethrow_exception(self->sendError_);
    if (self->nextFrameToSendIndex_ != self->frames_.size())
        throw WendralError::providerUnavailable(self->activeModel_ ? self->activeModel_->displayName
                                                                   : genericProviderName);
}

void StreamingProviderSession::stopForwarding() {
    if (partialTask_)
        partialTask_->cancel();
    partialTask_.reset();
}

void StreamingProviderSession::resumeDrainWaiters() {
    // The list is emptied before the waiters are resolved, so one that queues again meanwhile
    // joins a new list and does not disturb this loop.
    auto waiters = std::exchange(frameDrainWaiters_, {});
    for (auto& waiter : waiters)
        waiter.resolve();
}

// Leaves the frames in place, which is what lets a replacement replay them. Waiters are woken
// last, when the number has already changed, so they end with CancellationError.
void StreamingProviderSession::invalidateGeneration() {
    ++providerGeneration_;
    if (drainTask_)
        drainTask_->cancel();
    drainTask_.reset();
    provider_.reset();
    isReady_ = false;
    sendError_ = nullptr;
    activeModel_.reset();
    drainingGeneration_.reset();
    stopForwarding();
    resumeDrainWaiters();
}

// Unlike invalidateGeneration, this also drops the recording, the timings and the partial stream,
// so it belongs only at the end of a shutdown, after that stream has been finished.
void StreamingProviderSession::teardown() {
    resumeDrainWaiters();
    provider_.reset();
    isReady_ = false;
    frames_.clear();
    nextFrameToSendIndex_ = 0;
    if (drainTask_)
        drainTask_->cancel();
    drainTask_.reset();
    drainingGeneration_.reset();
    sendError_ = nullptr;
    lastFrameDrainMilliseconds_.reset();
    lastProviderFinalizeMilliseconds_.reset();
    activeModel_.reset();
    stopForwarding();
    partialStream_.reset();
}

} // namespace tolvane
