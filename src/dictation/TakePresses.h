#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/async/Resolution.h"
#include "dictation/LiveTakeEnder.h"
#include "model/CleanupLevel.h"
#include "model/DictationResult.h"

namespace tolvane {

class DictationPermissions;
class TakeStarter;

// What a press reaches of the controller beyond its live take: the observed confirmation, the
// shortcut's acknowledgement and the refusal of a press said where the user looks.
class TakePressOwner : public LiveTakeSlot {
public:
    virtual void pressConfirmationChanged() = 0;
    virtual void shortcutAcknowledged() = 0;
    // A press was refused with `message` while the pill stays as it is.
    virtual void sayPressRefused(const QString& message) = 0;
};

// The dictation key: its press, the press's confirmation (until then it may still turn out to be
// the first key of a shortcut, and nothing of it is seen or heard), its release, and the other
// ways a lane ends (Escape, a chord, a press that was no dictation, a lost lane). A press while
// the last take finishes hands that take over, waits for its recording to come off the
// microphone, or is refused aloud; never dropped unseen. Owned by the controller. Main thread only.
class TakePresses final : public QObject {
public:
    struct Parts {
        std::shared_ptr<DictationPreferences> preferences;
        std::shared_ptr<DictationPermissions> permissions;
        std::shared_ptr<AudioCaptureService> audioCapture;
        std::shared_ptr<ContinuousClockSource> clock;
    };

    TakePresses(Parts parts, TakePressOwner& owner, LiveTakeEnder& ender, TakeStarter& starter,
                TakeNotices& notices, RecoveryKeeper& recovery, PolishKeeper& polish, DetachedTasks& detached);

    // The entry points (DictationController.h says what each does).
    void beginDictation(DictationOperation operation, std::optional<CleanupLevel> levelOverride,
                        std::optional<std::string> cleanupModelOverride, ContinuousInstant shortcutInstant,
                        bool awaitingConfirmation);
    void confirmPress();
    void finishCapture();
    void cancelDictation();
    void discardDictation();
    void endTakeWithoutInserting();
    void endTakeWithoutLane();
    bool isCapturing() const;

    bool awaitingConfirmation() const { return awaitingConfirmation_; }
    // Counts presses that reached key down, so a late teardown knows its own.
    std::uint64_t pressGeneration() const { return pressGeneration_; }
    bool pressAwaitingStop() const { return pressAwaitingStop_.has_value(); }
    // Starts, from the event loop, the press that waited for the last take's recording to stop.
    void startPressAwaitingStop();
    void forgetPressAwaitingStop() { pressAwaitingStop_.reset(); }
    // The key of the live press went up, or its take ended.
    void letKeyGo();
    // Ends once no dictation key is held: a paste's shortcut must not mix with it.
    static QCoro::Task<void> keysFree(QPointer<TakePresses> self);

    // What key down asks of the press (TakeStarter.h).
    void acknowledgeShortcut();
    void refuseOrDefer(const std::exception_ptr& error);
    void refusePrivacyCheck(const std::exception_ptr& refusal);
    void refuseCapture(const std::exception_ptr& refusal);

private:
    // Released and finishing as it should, whether or not its recording is off the microphone.
    bool finishesNormally() const;
    // The live take is released, its recording is off the microphone, and only its finish
    // (final transcript, text, row) is owed.
    bool canHandOffTake() const;
    // The same, but its recording is still coming off the microphone: a press waits for that.
    bool handOffAwaitsCaptureStop() const;
    // The live take is being cancelled, discarded or failed and is still letting go of its
    // capture and engine: a press waits for that, then begins.
    bool liveTakeEnding() const;
    // A cancel, a failure, a refusal or a held-back polish is on display: a press ends the
    // display and begins.
    bool endingOnDisplay() const;
    // A take still records with its key down (a release the monitor lost): it hears the press's
    // words itself.
    bool takeStillRecording() const;
    bool keyDownRunning() const;
    // A press during a tail that cannot be handed over (a voice edit, a take kept by a chord,
    // a recording still coming off the microphone): never dropped unseen.
    void refuseBusyPress();
    // A press refused with `notice` while the pill stays as it is: the log's outcome line and
    // the pill (with its cue), so no press is ever silent.
    void refusePressVisibly(const char* notice);
    void setAwaitingConfirmation(bool value);

    const Parts parts_;
    TakePressOwner& owner_;
    LiveTakeEnder& ender_;
    TakeStarter& starter_;
    TakeNotices& notices_;
    RecoveryKeeper& recovery_;
    PolishKeeper& polish_;
    DetachedTasks& detached_;

    bool awaitingConfirmation_ = false;
    // What the unconfirmed press would have shown: a refusal, or the pill and its cue.
    std::exception_ptr deferredRefusal_;
    bool acknowledgementDeferred_ = false;
    std::uint64_t pressGeneration_ = 0;
    // A press during the last take's tail, refused once the press is confirmed.
    bool busyPressPending_ = false;
    // Settled when the key of the live press goes up: a finishing take's paste waits for it.
    std::optional<Resolution<>> keyHeld_;
    // A press that came while the last take's recording was still coming off the microphone,
    // a moment after its release, or while a cancel or a failure let that take go: it begins
    // once that is done. `released` when its key went up meanwhile (the take then ends as soon
    // as it has begun).
    struct PressAwaitingStop {
        DictationOperation operation = DictationOperation::dictation;
        std::optional<CleanupLevel> levelOverride;
        std::optional<std::string> cleanupModelOverride;
        ContinuousInstant shortcutInstant{};
        bool awaitingConfirmation = false;
        bool released = false;
    };
    std::optional<PressAwaitingStop> pressAwaitingStop_;
};

} // namespace tolvane
