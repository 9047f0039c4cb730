#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/Resolution.h"
#include "model/CapturedAudio.h"
#include "platform/AudioInputPort.h"
#include "speech/AudioTapProcessor.h"
#include "speech/OrderedAudioFrameDispatcher.h"

namespace tolvane {

// The microphone side of a dictation. The input opens when a take begins and closes when it
// stops or is discarded; preparing only settles which input the next take opens. A take cuts
// its reads into frames at the take's cadence, stores them in the take's buffer and hands
// each, strictly in order, to the caller's handler. Stopping waits for every frame already
// produced, then seals the recording. Main thread only.
class AudioCaptureService final : public QObject {
    Q_OBJECT

public:
    explicit AudioCaptureService(std::shared_ptr<AudioInputPort> input,
                                 std::shared_ptr<WallClockSource> wallClock = WallClockSource::system(),
                                 QObject* parent = nullptr);
    ~AudioCaptureService() override;

    // Settles the input the next take opens, when an input exists; opens nothing, never fails.
    void prepare();
    // Opens the input. Throws WendralError::audioCaptureFailed("A recording is already
    // active") during a take or a stop, and ("No active input route") when it does not open.
    void beginCapture(const Uuid& sessionID, std::int64_t cadenceMilliseconds,
                      OrderedAudioFrameDispatcher::FrameHandler onFrame,
                      OrderedAudioFrameDispatcher::ErrorHandler onError);
    // The sealed take; none without a take or when it was discarded meanwhile. Overlapping
    // calls share one stop and return the same recording.
    QCoro::Task<std::optional<CapturedAudioSession>> stopCapture();
    QCoro::Task<void> discardCapture();

    bool isCapturingSession() const { return isCapturingSession_; }

private:
    using Sealed = std::optional<CapturedAudioSession>;

    void startInputIfNeeded();
    void closeInput();
    void rebuildAfterConfigurationChange();
    static QCoro::Task<void> runStop(std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher,
                                     std::shared_ptr<AudioSessionBuffer> buffer, Resolution<Sealed> result);

    std::shared_ptr<AudioInputPort> input_;
    std::shared_ptr<WallClockSource> wallClock_;
    std::shared_ptr<AudioTapProcessor> tapProcessor_;
    std::shared_ptr<AudioSessionBuffer> sessionBuffer_;
    std::shared_ptr<OrderedAudioFrameDispatcher> frameDispatcher_;
    bool isCapturingSession_ = false;
    Sealed sealedSnapshot_;
    std::optional<Resolution<Sealed>> stopTask_;
    std::optional<Uuid> stopGeneration_;
    bool observerInstalled_ = false;
};

} // namespace tolvane
