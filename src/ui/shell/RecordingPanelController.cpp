#include "ui/shell/RecordingPanelController.h"

#include <utility>

#include <QCursor>
#include <QGuiApplication>

#include "app/AppModel.h"
#include "app/CueTones.h"
#include "app/DesktopSession.h"
#include "base/Log.h"
#include "dictation/DictationController.h"
#include "ui/components/OverlayClearance.h"
#include "ui/shell/FloatingPanelHints.h"
#include "ui/shell/RecordingPillState.h"

namespace tolvane::ui {

namespace {

// The states a take passes through between its end and idle.
bool endsTake(const DictationState& state) {
    switch (state.kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    default:
        return false;
    }
}

} // namespace

RecordingPanelController::RecordingPanelController(AppModel& model, std::shared_ptr<Announcer> announcer,
                                                   QObject* parent)
    : QObject(parent), model_(model), announcer_(std::move(announcer)),
      panel_(std::make_unique<RecordingPillView>(model.dictation())), observationGeneration_(Uuid::random()) {
    panel_->setWindowTitle(QStringLiteral("Tolvane"));
    static const Logger pillLog("pill");
    pillLog.info(
        floatingPanelPlacement(QGuiApplication::platformName().toStdString(), desktopSession().wayland));
    // The native window exists from the start, so the first key press only moves and maps it.
    panel_->winId();
    panel_->ensurePolished();
    QScreen* screen = screenUnderPointer();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        panel_->move(pillOrigin(QRectF(screen->availableGeometry()), QSizeF(panel_->size())).toPoint());
    // Draws once, off screen, so the shadow is made before the first dictation needs it.
    panel_->grab();
    connect(&model_, &AppModel::shortcutRefused, this, &RecordingPanelController::showRefusal);
    connect(&model_.dictation(), &DictationController::insertionNoted, this,
            [this](const QString& message) { showNote(message, PillNote::inField); });
    connect(&model_.dictation(), &DictationController::takeNotInserted, this,
            [this](const QString& message) { showNote(message, PillNote::notInField); });
    connect(&model_.dictation(), &DictationController::pressRefused, this,
            &RecordingPanelController::showRefusal);
    connect(&model_.dictation(), &DictationController::takesNotSafeNoted, this,
            &RecordingPanelController::showTakesNotSafe);
}

void RecordingPanelController::showTakesNotSafe(const QString& message) {
    // Said once the take's own words are out of the way: the recording, and the sentence about
    // where its words went, keep the pill until then.
    if (pillShows(model_.dictation().state()) || pillShows(lastObservedState_) || failureHold_) {
        pendingWarning_ = message;
        return;
    }
    showNote(message, PillNote::notInField);
}

RecordingPanelController::~RecordingPanelController() {
    disconnect(tracking_);
    cancelFailureHold();
}

QScreen* RecordingPanelController::screenUnderPointer() {
    return QGuiApplication::screenAt(QCursor::pos());
}

void RecordingPanelController::startObserving() {
    observationGeneration_ = Uuid::random();
    const Uuid generation = observationGeneration_;
    DictationController& dictation = model_.dictation();
    const QPointer<RecordingPanelController> self(this);
    dictation.setOnShortcutAcknowledged([self] {
        if (self)
            self->acknowledgeShortcut();
    });
    disconnect(tracking_);
    applyState(dictation.state());
    if (observationGeneration_ == generation)
        armTracking(generation);
}

void RecordingPanelController::armTracking(const Uuid& generation) {
    // One-shot: the first change of the state schedules one follow-up, which reads the state as
    // it is by then and arms again. A burst of changes so costs one application of the last.
    tracking_ = connect(&model_.dictation(), &DictationController::changed, this,
                        [this, generation](DictationController::Field field) {
                            if (field != DictationController::Field::state)
                                return;
                            disconnect(tracking_);
                            QMetaObject::invokeMethod(
                                this, [this, generation] { followState(generation); }, Qt::QueuedConnection);
                        });
}

void RecordingPanelController::followState(const Uuid& generation) {
    if (observationGeneration_ != generation)
        return;
    applyState(model_.dictation().state());
    if (observationGeneration_ != generation)
        return;
    armTracking(generation);
}

void RecordingPanelController::acknowledgeShortcut() {
    cancelFailureHold();
    playCue(recordingStartCue());
    panel_->setState(DictationState::arming());
    present();
    panel_->repaint();
    lastObservedState_ = DictationState::arming();
    // A press confirmed after its key was held a moment may have moved on already.
    const DictationState current = model_.dictation().state();
    if (current.kind() != DictationState::Case::arming && current.kind() != DictationState::Case::idle)
        applyState(current);
}

void RecordingPanelController::applyState(const DictationState& state, bool refusal) {
    // Until the key has been held alone a moment, the press may be the first key of a shortcut:
    // nothing shows.
    if (model_.dictation().awaitingPressConfirmation())
        return;
    refusal = refusal || (state.kind() == DictationState::Case::failed && model_.dictation().startRefused() &&
                          model_.dictation().state() == state);
    const PillStep step =
        pillStep(lastObservedState_, state, model_.dictation().activeCleanupLevel(), refusal);
    if (!step.changed)
        return;
    if (step.playDoneCue)
        playCue(recordingDoneCue());
    lastObservedState_ = state;
    // The controller is back to idle while its failure is still being read: it stays up until
    // its time is over.
    if (!step.visible && failureHold_)
        return;
    // The sentence about where the words went may come before the take's last working states
    // reach the pill (they are applied a turn of the loop later): it outlasts them.
    if (failureHold_ && !panel_->note().isEmpty() && endsTake(state))
        return;
    if (state.kind() == DictationState::Case::failed)
        startFailureHold();
    else
        cancelFailureHold();
    panel_->setState(state, refusal);
    // A sentence is posted while the pill is on screen: before hiding it, after showing it.
    if (step.visible)
        present();
    if (step.announcement)
        announcer_->announce(*panel_, *step.announcement);
    else if (!step.visible)
        // An earlier sentence ("Tolvane is listening…") would otherwise outlive its dictation.
        panel_->setAccessibleDescription(QString());
    if (!step.visible) {
        if (!pendingWarning_.isEmpty()) {
            showNote(std::exchange(pendingWarning_, QString()), PillNote::notInField);
            return;
        }
        dismiss();
    }
}

void RecordingPanelController::showRefusal(const QString& message) {
    applyState(DictationState::failed(message.toStdString()), true);
}

void RecordingPanelController::showNote(const QString& message, PillNote kind) {
    // Held on screen as long as a failure's message, then gone with the idle state.
    startFailureHold();
    panel_->setNote(message, kind);
    present();
    announcer_->announce(*panel_, message);
}

void RecordingPanelController::startFailureHold() {
    cancelFailureHold();
    QPointer<RecordingPanelController> self(this);
    std::shared_ptr<SleepSource> sleeps = model_.services().sleeps;
    failureHold_ =
        TaskHandle::start([self, sleeps](std::stop_token token) { return holdFailure(self, sleeps, token); },
                          "pill failure hold");
}

void RecordingPanelController::cancelFailureHold() {
    if (!failureHold_)
        return;
    failureHold_->cancel();
    failureHold_.reset();
}

QCoro::Task<void> RecordingPanelController::holdFailure(QPointer<RecordingPanelController> self,
                                                        std::shared_ptr<SleepSource> sleeps,
                                                        std::stop_token token) {
    try {
        co_await sleeps->sleepFor(failureHoldTime, token);
    } catch (const std::exception&) {
        co_return;
    }
    if (self && !token.stop_requested())
        self->endFailureHold();
}

void RecordingPanelController::endFailureHold() {
    failureHold_.reset();
    // A new take that began meanwhile has replaced the failure already.
    if (pillShows(lastObservedState_))
        return;
    if (!pendingWarning_.isEmpty() && !pillShows(model_.dictation().state())) {
        showNote(std::exchange(pendingWarning_, QString()), PillNote::notInField);
        return;
    }
    // A refusal the model made never moved the controller: what it shows now is what the pill
    // last saw.
    const DictationState current = model_.dictation().state();
    if (!pillShows(current))
        lastObservedState_ = current;
    panel_->setState(DictationState::idle());
    panel_->setAccessibleDescription(QString());
    dismiss();
}

void RecordingPanelController::present() {
    const bool visible = panel_->isVisible();
    const auto choice = choosePillScreen<QScreen*>(visible, presentationScreen_.data(), screenUnderPointer(),
                                                   QGuiApplication::primaryScreen());
    presentationScreen_ = choice.remembered;
    if (choice.target) {
        // Clear of the action the window asks for next ("Choose my daily setup" after a practice
        // take), which the usual place at the bottom of the screen may cover.
        std::vector<QRectF> keepClear;
        for (const QRect& area : keepClearAreas())
            keepClear.emplace_back(area);
        panel_->move(pillOrigin(QRectF(choice.target->availableGeometry()), QSizeF(panel_->size()), keepClear)
                         .toPoint());
    }
    if (!visible) {
        panel_->setAccessibleDescription(RecordingPillView::hintText);
        panel_->setCapsuleMask(!compositorRunning());
        applyFloatingPanelHints(*panel_);
        panel_->show();
    } else {
        panel_->raise();
    }
}

void RecordingPanelController::dismiss() {
    panel_->hide();
    presentationScreen_.clear();
}

} // namespace tolvane::ui
