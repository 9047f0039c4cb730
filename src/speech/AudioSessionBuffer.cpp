/*
 * Accumulates the frames of one take under a mutex, with a running total of their length in
 * seconds. Appends test that total against the cap, and a snapshot copies the frames and stamps
 * the end time. The identity fields are const, so they are read without the lock.
 */
#include "speech/AudioSessionBuffer.h"

#include "model/WendralError.h"

namespace tolvane {

AudioSessionBuffer::AudioSessionBuffer(Uuid id, Date startedAt, std::string inputRoute,
                                       std::shared_ptr<WallClockSource> wallClock)
    : id_(std::move(id)), startedAt_(startedAt), inputRoute_(std::move(inputRoute)),
      wallClock_(std::move(wallClock)) {}

void AudioSessionBuffer::appendFrame(CapturedAudioFrame frame) {
    // A rate of zero would divide by zero, so such a frame counts as 0 seconds; 1600 samples at
    // 16000 Hz count as 0.1.
    const double seconds = frame.sampleRate >= 1
                               ? static_cast<double>(frame.sampleCount) / static_cast<double>(frame.sampleRate)
                               : 0.0;
    std::lock_guard lock(mutex_);
    const double candidate = durationSeconds_ + seconds;
    // The test runs on the sum before anything is stored; exactly 1200 seconds still passes.
    if (candidate > maximumDurationSeconds)
        throw WendralError::sessionTooLong();
    frames_.push_back(std::move(frame));
    durationSeconds_ = candidate;
}

CapturedAudioSession AudioSessionBuffer::snapshotSession() const {
    CapturedAudioSession session;
    session.id = id_;
    session.startedAt = startedAt_;
    session.inputRoute = inputRoute_;
    {
        std::lock_guard lock(mutex_);
        session.frames = frames_;
    }
    session.endedAt = wallClock_->now();
    return session;
}

void AudioSessionBuffer::resetFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    durationSeconds_ = 0;
}

double AudioSessionBuffer::durationSeconds() const {
    std::lock_guard lock(mutex_);
    return durationSeconds_;
}

std::size_t AudioSessionBuffer::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

} // namespace tolvane
