#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "model/DictationState.h"
#include "ui/shell/Announcer.h"
#include "ui/shell/RecordingPillView.h"
#include "ui/shell/ShellParts.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// Owns the recording pill for the life of the process and alone decides when it shows: it
// follows the dictation controller's state, plays the two cue tones at the moments it owns
// (the start cue when the controller takes up a key press, the done cue on entering
// inserting) and tells screen readers what happens. Main thread only.
//
// The pill's accessible description is the hint ("Release the shortcut to insert. Press
// Escape to cancel.") whenever the pill appears; an announcement replaces it and stays until
// the pill next appears, so a screen reader that reads the description late still finds the
// sentence it was told about.
//
// A failure (the controller's `failed` state, or a lane the model refused at key down) shows in
// the pill with its message for `failureHoldTime`, without taking the focus, even after the
// controller has gone back to idle; the next key press replaces it at once.
class RecordingPanelController final : public QObject, public RecordingPanel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds failureHoldTime{4000};

    explicit RecordingPanelController(
        AppModel& model, std::shared_ptr<Announcer> announcer = std::make_shared<AccessibleAnnouncer>(),
        QObject* parent = nullptr);
    ~RecordingPanelController() override;

    // Follows the dictation controller's state from now on, replacing any earlier loop and
    // shortcut hook; applies the current state at once.
    void startObserving() override;
    // The dictation controller took up a key press: start cue, then the pill at once.
    void acknowledgeShortcut();
    // `refusal`: a press refused before anything was attempted; a failed state the controller
    // holds is one when it says so.
    void applyState(const DictationState& state, bool refusal = false);
    // A press the model refused before any dictation started (Ultra or Edit selection without
    // polish): shown as a failure with `message`.
    void showRefusal(const QString& message);
    // A sentence about where a finished take's words went, held like a failure's message:
    // beside a check mark when they are in the field, beside a warning mark when they are not.
    // The take's last working states (transcribing, polishing, inserting) leave it standing.
    void showNote(const QString& message, PillNote kind = PillNote::inField);
    // Takes are not safe against a crash: said once the live take no longer holds the pill.
    void showTakesNotSafe(const QString& message);
    bool isHoldingFailure() const { return failureHold_.has_value(); }

    RecordingPillView& panel() const { return *panel_; }
    // The screen the pill appeared on, while it is visible.
    QScreen* presentationScreen() const { return presentationScreen_; }
    // The screen whose area contains the pointer; none when no screen does.
    static QScreen* screenUnderPointer();

private:
    void armTracking(const Uuid& generation);
    void followState(const Uuid& generation);
    // Places the pill (keeping its screen while visible) and brings it up without activating.
    void present();
    void dismiss();
    void startFailureHold();
    void cancelFailureHold();
    void endFailureHold();
    static QCoro::Task<void> holdFailure(QPointer<RecordingPanelController> self,
                                         std::shared_ptr<SleepSource> sleeps, std::stop_token token);

    AppModel& model_;
    std::shared_ptr<Announcer> announcer_;
    std::unique_ptr<RecordingPillView> panel_;
    Uuid observationGeneration_;
    DictationState lastObservedState_;
    // Guarded: a display unplugged while the pill is up leaves none rather than a dangling one.
    QPointer<QScreen> presentationScreen_;
    QMetaObject::Connection tracking_;
    std::optional<TaskHandle> failureHold_;
    // A warning that waits for the take that raised it to leave the pill.
    QString pendingWarning_;
};

} // namespace tolvane::ui
