#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "dictation/LiveTakeView.h"

namespace tolvane {

class AudioCaptureService;
class LocalStore;
class PolishKeeper;
class RecoveryKeeper;
class Take;
class TakeHost;
class TakeNotices;
class TakeOrder;
struct CapturePrivacyState;

// What sleep, sign-out and quit reach of the controller itself: its live take and what the pill
// makes of it.
class InterruptedTakeOwner : public LiveTakeView {
public:
    virtual const CapturePrivacyState& capturePrivacy() const = 0;
    // The live take's tasks stop, and key down's own.
    virtual void cancelSessionTasks() = 0;
    // A press that waited for the last take's recording to stop is forgotten.
    virtual void forgetPressAwaitingStop() = 0;
    // The live take `sessionID` (none: whichever is live) is let go; the controller is idle again.
    virtual void tearDownLive(std::optional<Uuid> sessionID) = 0;
    // The pill shows the live take failing with `message`.
    virtual void showLiveFailure(const std::string& message) = 0;
    // Nothing more is read or changed in the field through the take's insertion receipt.
    virtual void releaseInsertionReceipt(Uuid sessionID) = 0;
};

// Sleep, sign-out and quit while a dictation is live or audio is held only in memory: the live
// take's recording is kept for recovery (or discarded, where its target's privacy is not known to
// allow it), the takes still finishing are secured, and a quit says what it left behind, by
// seconds and never by a word. Owned by the controller. Main thread only.
class TakeInterruptions final : public QObject {
public:
    struct Parts {
        std::shared_ptr<AudioCaptureService> audioCapture;
        std::shared_ptr<SleepSource> sleeps;
        std::shared_ptr<LocalStore> store;
        InterruptedTakeOwner& owner;
        TakeNotices& notices;
        RecoveryKeeper& recovery;
        PolishKeeper& polish;
        TakeOrder& finishingTakes;
        std::function<void()> notifyHistoryChanged;
    };

    explicit TakeInterruptions(Parts parts) : parts_(std::move(parts)) {}

    QCoro::Task<void> handleSystemSleep();
    QCoro::Task<bool> prepareForSignOut();
    bool needsTerminationRecovery() const;
    QCoro::Task<bool> handleTerminationRequest();
    QCoro::Task<void> discardUnsavedRecoveryAudio();
    // What the last handleTerminationRequest did with the unfinished take's audio and with
    // audio held in memory, in words for the quit's log line (never any of the dictation's).
    const std::string& terminationAudioSummary() const { return terminationAudioSummary_; }
    // What a quit would leave behind that is held only in memory, by count ("2 dictations").
    std::string terminationWaitingSummary() const;
    // A quit out of time leaves what it had not sealed yet: the takes it was still securing go
    // to their journals for the next start. Says what was left, by seconds and where the audio
    // is, and what is held only in memory; never a word of them.
    std::string leaveUnsealedAtQuit();

private:
    enum class InterruptionPath { sleep, quit };
    // Sleep or quit: the live take's tasks stop, its recording is kept for recovery (or discarded,
    // when its target's privacy is not known to allow it), and its engine and the microphone let go.
    QCoro::Task<void> secureInterruptedRecording(InterruptionPath path);
    // Leaves the takes a quit was securing to their journals for the next start; says so by seconds.
    std::string leaveTakesToJournals();

    Parts parts_;
    std::string terminationAudioSummary_;
    // The takes a quit is securing and has not sealed yet, for the line a quit out of time writes.
    std::vector<std::shared_ptr<Take>> unsealedAtQuit_;
};

} // namespace tolvane
