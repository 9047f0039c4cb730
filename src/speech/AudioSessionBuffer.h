#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/CapturedAudio.h"

namespace tolvane {

// The growing recording of one take. It refuses audio beyond twenty minutes; once a frame
// has been refused every later frame with audio is refused too, since the total stops
// changing. Thread-safe: a snapshot never sees half an append.
class AudioSessionBuffer {
public:
    static constexpr double maximumDurationSeconds = 1200.0;

    AudioSessionBuffer(Uuid id, Date startedAt, std::string inputRoute,
                       std::shared_ptr<WallClockSource> wallClock = WallClockSource::system());

    const Uuid& id() const { return id_; }
    Date startedAt() const { return startedAt_; }
    const std::string& inputRoute() const { return inputRoute_; }

    // Throws WendralError::sessionTooLong, leaving the buffer unchanged, past the cap.
    void appendFrame(CapturedAudioFrame frame);
    // The take so far, sealed now; the buffer is left as it is.
    CapturedAudioSession snapshotSession() const;
    void resetFrames();

    double durationSeconds() const;
    std::size_t frameCount() const;

private:
    const Uuid id_;
    const Date startedAt_;
    const std::string inputRoute_;
    const std::shared_ptr<WallClockSource> wallClock_;

    mutable std::mutex mutex_;
    std::vector<CapturedAudioFrame> frames_;
    double durationSeconds_ = 0;
};

} // namespace tolvane
