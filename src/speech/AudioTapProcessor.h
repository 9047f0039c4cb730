#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>

#include "base/Clock.h"
#include "speech/OrderedAudioFrameDispatcher.h"

namespace tolvane {

// Cuts the input's reads into frames of the take's cadence. Reads arrive on the input's
// thread; attaching and detaching happen on the main thread; one lock keeps them apart, so no
// read that begins after a detach produces anything for the take.
class AudioTapProcessor {
public:
    // The least number of samples in a frame for a cadence in milliseconds: every read is a
    // frame at 10 ms and below, and cadences above 100 ms count as 100 ms.
    static std::int64_t cadenceSamples(std::int64_t milliseconds);

    void attachDispatcher(std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher, std::int64_t cadence);
    // Samples pending, fewer than one cadence, are dropped.
    void detachDispatcher();

    // One read of whole 16 kHz mono samples. Outside a take it costs one lock.
    void process(const char* pcm, qsizetype size, ContinuousInstant capturedAt);
    // A failure of the input, delivered in its place in the order.
    void processError(std::exception_ptr error);

private:
    std::mutex mutex_;
    std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher_;
    std::int64_t cadenceSamples_ = 0;
    QByteArray pending_;
    std::int64_t pendingSamples_ = 0;
    std::optional<ContinuousInstant> pendingCapturedAt_;
};

} // namespace tolvane
