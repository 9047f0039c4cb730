#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "model/CapturedAudio.h"
#include "platform/AudioInputPort.h"
#include "speech/AudioTapProcessor.h"
#include "speech/OrderedAudioFrameDispatcher.h"

namespace tolvane {

// The microphone side of a dictation. The input opens when a take begins and closes when it
// stops or is discarded; preparing only settles which input the next take opens. A take cuts
// its reads into frames at the take's cadence, stores them in the take's buffer and hands
// each, strictly in order, to the caller's handler. Stopping waits for every frame already
// produced, then seals the recording. Main thread only; it never waits for the sound server
// except through an await, and an open only as long as `openLimit`.
class AudioCaptureService final : public QObject {
    Q_OBJECT

public:
    // A healthy sound server opens a stream in tens of milliseconds; one that has not in a
    // second has stalled (a headset changing profile, say), and every moment more is speech
    // the user believes recorded. A refusal they can see beats a take missing its start.
    static constexpr std::chrono::milliseconds openLimit{1000};

    explicit AudioCaptureService(std::shared_ptr<AudioInputPort> input,
                                 std::shared_ptr<WallClockSource> wallClock = WallClockSource::system(),
                                 std::shared_ptr<SleepSource> sleeps = SleepSource::system(),
                                 QObject* parent = nullptr);
    ~AudioCaptureService() override;

    // Settles the input the next take opens, when an input exists; opens nothing, never fails.
    void prepare();
    // Opens the input and starts the take. Throws WendralError::audioCaptureFailed with "A
    // recording is already active" during a take or a stop, "No active input route" without
    // an input or when it fails to open, and the input's name followed by " did not open
    // within 1 second" when the sound server has not opened it by `openLimit`; nothing is
    // left open then, as an open that completes later is closed. A take stopped or discarded
    // while its input opens ends this with CancellationError.
    QCoro::Task<void> beginCapture(Uuid sessionID, std::int64_t cadenceMilliseconds,
                                   OrderedAudioFrameDispatcher::FrameHandler onFrame,
                                   OrderedAudioFrameDispatcher::ErrorHandler onError);
    // The sealed take; none without a take or when it was discarded meanwhile. Overlapping
    // calls share one stop and return the same recording.
    QCoro::Task<std::optional<CapturedAudioSession>> stopCapture();
    QCoro::Task<void> discardCapture();

    bool isCapturingSession() const { return isCapturingSession_; }

private:
    using Sealed = std::optional<CapturedAudioSession>;

    void closeInput();
    void rebuildAfterConfigurationChange();
    // How the wait for the stream to open ended; the first to happen wins.
    enum class OpenOutcome { opened, failed, late, abandoned };
    QCoro::Task<OpenOutcome> openWithinLimit();
    static QCoro::Task<void> runStop(std::shared_ptr<OrderedAudioFrameDispatcher> dispatcher,
                                     std::shared_ptr<AudioSessionBuffer> buffer, Resolution<Sealed> result);

    std::shared_ptr<AudioInputPort> input_;
    std::shared_ptr<WallClockSource> wallClock_;
    std::shared_ptr<SleepSource> sleeps_;
    std::shared_ptr<AudioTapProcessor> tapProcessor_;
    std::shared_ptr<AudioSessionBuffer> sessionBuffer_;
    std::shared_ptr<OrderedAudioFrameDispatcher> frameDispatcher_;
    bool isCapturingSession_ = false;
    Sealed sealedSnapshot_;
    std::optional<Resolution<Sealed>> stopTask_;
    std::optional<Uuid> stopGeneration_;
    // The open the current take waits for; a stop or a discard ends that wait at once.
    std::optional<Resolution<OpenOutcome>> opening_;
    bool observerInstalled_ = false;
};

} // namespace tolvane
