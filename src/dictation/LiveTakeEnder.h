#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "dictation/LiveTakeView.h"
#include "dictation/TakeRecord.h"
#include "model/CleanupLevel.h"
#include "model/DictationState.h"

namespace tolvane {

class AudioCaptureService;
class DetachedTasks;
class DictationPreferences;
class PolishKeeper;
class RecoveryKeeper;
class Take;
class TakeHost;
class TakeNotices;
class TakeOrder;
class TakeStarter;
class TextInsertionService;

// The controller's live take and its pill, as the press and the end of a take reach them. The
// pill stays the controller's to write: a part asks it to tell, never sets what is shown.
class LiveTakeSlot : public LiveTakeView {
public:
    virtual const DictationState& pillState() const = 0;
    // Makes `take` the live one (none: no take is live), telling the screens what changed.
    virtual void setLiveTake(std::shared_ptr<Take> take) = 0;
    virtual void setCapturePrivacy(CapturePrivacyState::Disposition disposition) = 0;
    // What the controller holds up in the pill of its own (how the live take ended, a press it
    // refused), then the pill made anew; none gives the pill back to the take.
    virtual void tell(std::optional<DictationState> told, bool refusal) = 0;
    // The pill made anew from what it shows.
    virtual void showPill() = 0;
};

// What ending a take reaches of the controller beyond its live take: the press that may be
// waiting for the take to let go, and the pill's own displays.
class TakeEnderOwner : public LiveTakeSlot {
public:
    // Counts presses that reached key down, so a late teardown knows its own.
    virtual std::uint64_t pressGeneration() const = 0;
    // A press waits for the live take to let go of its recording.
    virtual bool pressAwaitingStop() const = 0;
    // That press begins, from the event loop, if one waits.
    virtual void beginPressAwaitingStop() = 0;
    // The key of the live press went up, or its take ended.
    virtual void letKeyGo() = 0;
    // The pill's one reset: the live take is handed over, and the pill, idle at once, is the next take's.
    virtual void resetPillForHandOver() = 0;
};

// How the live take ends: a cancel (with its short display), a silent discard, a failure while it
// may still record, a refused start, its landing, or its hand-off to finish beside the next take;
// and the teardown they all end in, which frees the controller for the next press. Owned by the
// controller. Main thread only. Its tasks hold it through a QPointer; after each wait they
// re-check that their take and their press are still the live ones.
class LiveTakeEnder final : public QObject {
public:
    struct Parts {
        std::shared_ptr<DictationPreferences> preferences;
        std::shared_ptr<AudioCaptureService> audioCapture;
        std::shared_ptr<TextInsertionService> insertion;
        std::shared_ptr<ContinuousClockSource> clock;
        std::shared_ptr<SleepSource> sleeps;
    };

    LiveTakeEnder(Parts parts, TakeEnderOwner& owner, TakeStarter& starter, TakeNotices& notices,
                  RecoveryKeeper& recovery, PolishKeeper& polish, TakeOrder& finishingTakes,
                  DetachedTasks& detached);

    // The press has let go of the live take: it stops, lets go of its capture and engine, shows
    // "canceled" a moment, and is torn down.
    void cancel();
    // The same without a trace: no display, no notice, no cue, nothing kept.
    void discard();
    // Key down's own wait and the live take's tasks stop.
    void cancelSessionTasks();
    // The live take `sessionID` (none: whichever is live) is let go at once, and the pill given
    // back: also how a display gives way to a press.
    void tearDownNow(std::optional<Uuid> sessionID);
    QCoro::Task<void> tearDownSession(std::optional<Uuid> sessionID);
    // Lets the live take finish beside the next one, and frees the controller for a press.
    void handOff();
    // The press is refused with what `error` says: shown a moment, then the controller is idle.
    void refuseStart(const std::exception_ptr& error);
    // The live take `sessionID` has landed: the controller is idle again, and a refusal of its
    // polish that waited for its end is shown.
    void liveTakeLanded(const Uuid& sessionID);
    // The live take `sessionID` failed while it may still be recording: the microphone stops and
    // what it heard is kept for recovery or discarded, then the failure shows.
    QCoro::Task<void> failLive(std::exception_ptr error, Uuid sessionID);
    QCoro::Task<void> showFailureThenTearDown(std::string message, Uuid sessionID);
    // The pill says a polish was held back, a moment, from a task of its own; the task itself.
    void startPolishHeldBack(CleanupLevel level);
    QCoro::Task<void> showPolishHeldBack(CleanupLevel level);
    // Nothing more is read or changed in the field through the take's insertion receipt.
    void releaseInsertionReceipt(Uuid sessionID);

private:
    // The live take's outcome is logged, a press that waited begins, and the take is let go.
    void resetSessionFields(bool cancelTasks);
    // The live take's fields, let go without logging its outcome (a take handed off still runs).
    void clearLiveSessionFields(bool cancelTasks);
    // `press`: the press generation of the take cancelled, so that a press that came since keeps its own.
    static QCoro::Task<void> runCancel(QPointer<LiveTakeEnder> self, std::optional<Uuid> sessionID,
                                       std::shared_ptr<Take> session, std::uint64_t press,
                                       std::stop_token token);
    static QCoro::Task<void> runDiscard(QPointer<LiveTakeEnder> self, std::optional<Uuid> sessionID,
                                        std::shared_ptr<Take> session, std::uint64_t press);
    static QCoro::Task<void> delayedReset(QPointer<LiveTakeEnder> self, std::uint64_t press, std::stop_token token);

    const Parts parts_;
    TakeEnderOwner& owner_;
    TakeStarter& starter_;
    TakeNotices& notices_;
    RecoveryKeeper& recovery_;
    PolishKeeper& polish_;
    TakeOrder& finishingTakes_;
    DetachedTasks& detached_;
};

} // namespace tolvane
