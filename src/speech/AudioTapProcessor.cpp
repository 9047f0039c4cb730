/*
 * Gathers 16-bit samples from successive reads until they reach the cadence, then moves them out
 * as one frame to the attached dispatcher. Attaching and detaching both empty the pending samples,
 * so nothing carries over between takes.
 */
#include "speech/AudioTapProcessor.h"

#include <algorithm>

namespace tolvane {

std::int64_t AudioTapProcessor::cadenceSamples(std::int64_t milliseconds) {
    // At 16 samples per millisecond, 20 ms gives 320 samples and 250 ms is cut to 1600; 10 ms
    // gives 1, which any whole sample reaches.
    if (milliseconds >= 11)
        return std::min<std::int64_t>(milliseconds, 100) * 16;
    return 1;
}

void AudioTapProcessor::attachDispatcher(std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher,
                                         std::int64_t cadence) {
    std::lock_guard lock(mutex_);
    dispatcher_ = std::move(dispatcher);
    cadenceSamples_ = std::max<std::int64_t>(cadence, 1);
    pending_.clear();
    pendingSamples_ = 0;
    pendingCapturedAt_.reset();
}

void AudioTapProcessor::detachDispatcher() {
    std::lock_guard lock(mutex_);
    dispatcher_.reset();
    pending_.clear();
    pendingSamples_ = 0;
    pendingCapturedAt_.reset();
}

void AudioTapProcessor::process(const char* pcm, qsizetype size, ContinuousInstant capturedAt) {
    std::shared_ptr<OrderedAudioFrameDispatcher> target;
    CapturedAudioFrame frame;
    {
        std::lock_guard lock(mutex_);
        // A sample is two bytes, so an odd last byte is dropped: 641 bytes count as 320 samples.
        const qsizetype whole = size - size % 2;
        if (!dispatcher_ || whole <= 0)
            return;
        // The frame carries the time of its first read, not of the read that completes it.
        if (!pendingCapturedAt_)
            pendingCapturedAt_ = capturedAt;
        pending_.append(pcm, whole);
        pendingSamples_ += whole / 2;
        if (pendingSamples_ < cadenceSamples_)
            return;
        // Everything pending goes out unsplit: with a cadence of 320, two reads of 200 samples
        // make one frame of 400.
        frame.pcm16LittleEndian = std::exchange(pending_, QByteArray());
        frame.sampleRate = 16000;
        frame.channelCount = 1;
        frame.sampleCount = std::exchange(pendingSamples_, 0);
        frame.capturedAt = *pendingCapturedAt_;
        pendingCapturedAt_.reset();
        target = dispatcher_;
    }
    // Enqueued outside the lock; a detach that ran in between makes the dispatcher refuse it
    // only once it stops accepting, exactly like a read that finished just before the detach.
    target->enqueueFrame(std::move(frame));
}

void AudioTapProcessor::processError(std::exception_ptr error) {
    std::shared_ptr<OrderedAudioFrameDispatcher> target;
    {
        std::lock_guard lock(mutex_);
        target = dispatcher_;
    }
    if (target)
        target->enqueueError(std::move(error));
}

} // namespace tolvane
