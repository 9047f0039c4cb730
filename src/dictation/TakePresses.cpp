#include "dictation/TakePresses.h"

#include <utility>

#include "base/async/Cancellation.h"
#include "dictation/DetachedTasks.h"
#include "dictation/DictationOutcomeLog.h"
#include "dictation/DictationPermissions.h"
#include "dictation/DictationPreferences.h"
#include "dictation/PolishKeeper.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/Take.h"
#include "dictation/TakeHost.h"
#include "dictation/TakeNotices.h"
#include "dictation/TakeStarter.h"
#include "model/WendralError.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {

namespace {

constexpr const char* securingNotice =
    "Tolvane is still securing your previous dictation. New recording is paused so no audio can accumulate only "
    "in memory.";
constexpr const char* busyNotice = "The last dictation is still finishing. Try again in a moment.";

bool recordingShown(DictationState::Case kind) {
    return kind == DictationState::Case::arming || kind == DictationState::Case::listening ||
           kind == DictationState::Case::fallback;
}

} // namespace

TakePresses::TakePresses(Parts parts, TakePressOwner& owner, LiveTakeEnder& ender, TakeStarter& starter,
                         TakeNotices& notices, RecoveryKeeper& recovery, PolishKeeper& polish,
                         DetachedTasks& detached)
    : parts_(std::move(parts)), owner_(owner), ender_(ender), starter_(starter), notices_(notices),
      recovery_(recovery), polish_(polish), detached_(detached) {}

bool TakePresses::keyDownRunning() const {
    return starter_.running();
}

void TakePresses::setAwaitingConfirmation(bool value) {
    if (std::exchange(awaitingConfirmation_, value) != value)
        owner_.pressConfirmationChanged();
}

void TakePresses::beginDictation(DictationOperation operation, std::optional<CleanupLevel> levelOverride,
                                 std::optional<std::string> cleanupModelOverride,
                                 ContinuousInstant shortcutInstant, bool awaitingConfirmation) {
    const ContinuousInstant entry = parts_.clock->now();
    // The last take is released and off the microphone, and only its finish is owed: that
    // finishes beside this take rather than hold it up, as do the takes before it.
    if (canHandOffTake()) {
        ender_.handOff();
    } else if (handOffAwaitsCaptureStop() || liveTakeEnding()) {
        // Released a moment ago, its recording is still coming off the microphone, or a cancel
        // or a failure is still letting it go: this press begins as soon as that is done,
        // rather than be turned away.
        pressAwaitingStop_ = PressAwaitingStop{operation, levelOverride, cleanupModelOverride, shortcutInstant,
                                               awaitingConfirmation, false};
        letKeyGo();
        keyHeld_ = Resolution<>();
        return;
    }
    const bool onDisplay = endingOnDisplay();
    if (!onDisplay && (owner_.pillState().kind() != DictationState::Case::idle || owner_.currentSessionID() ||
                       keyDownRunning())) {
        // Pressed while a take that cannot be handed over is still being finished: the user is
        // told, never left speaking into nothing. A take still recording hears the words itself.
        if (!takeStillRecording()) {
            if (awaitingConfirmation)
                busyPressPending_ = true;
            else
                refuseBusyPress();
        }
        return;
    }
    busyPressPending_ = false;
    setAwaitingConfirmation(awaitingConfirmation);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    polish_.dismissUltraPolishOffer();
    // A recording still held waits to be sealed before another take begins; a finished
    // dictation whose row waits for the keyring holds nobody up.
    if (recovery_.holdsUnsavedRecording())
        recovery_.retryPendingRecoveryAudio();
    if (recovery_.holdsUnsavedRecording()) {
        // The refusal waits for the confirmation like any other (a confirmed press finds the
        // recording still held and says so then).
        if (!awaitingConfirmation) {
            notices_.setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        recovery_.startRecoveryRetryLoop();
        return;
    }
    ++pressGeneration_;
    // The ended take's display gives way: what it told (its notice, its outcome line) stays,
    // only the pill moves on to this take.
    if (onDisplay)
        ender_.tearDownNow(owner_.currentSessionID());
    if (parts_.permissions->microphone() != PermissionState::granted) {
        acknowledgeShortcut();
        refuseOrDefer(std::make_exception_ptr(WendralError::permissionDenied("Microphone")));
        return;
    }
    if (parts_.permissions->accessibility() != PermissionState::granted) {
        acknowledgeShortcut();
        refuseOrDefer(std::make_exception_ptr(WendralError::permissionDenied("Accessibility")));
        return;
    }
    // Until it goes up, a take still finishing keeps its paste's keys to itself.
    letKeyGo();
    keyHeld_ = Resolution<>();
    // The take's own object from here: whatever an earlier press left (a release, a chord's
    // end) belongs to that one and cannot end this one.
    auto take = std::make_shared<Take>();
    // Whatever the controller held up in the pill gives way to this take.
    owner_.tell(std::nullopt, false);
    owner_.setLiveTake(take);
    starter_.start(take, operation, levelOverride, cleanupModelOverride, shortcutInstant, entry);
}

bool TakePresses::finishesNormally() const {
    const std::shared_ptr<Take> session = owner_.activeSession();
    if (!session || !session->finishesNormally() || keyDownRunning())
        return false;
    switch (owner_.pillState().kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::fallback:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    default:
        return false;
    }
}

bool TakePresses::canHandOffTake() const {
    return finishesNormally() && owner_.activeSession()->readyToHandOver();
}

bool TakePresses::handOffAwaitsCaptureStop() const {
    return finishesNormally() && owner_.activeSession()->handOverAwaitsCaptureStop();
}

bool TakePresses::liveTakeEnding() const {
    const std::shared_ptr<Take> live = owner_.liveTake();
    return live && live->ending() && (owner_.isLive() || owner_.currentSessionID()) && !endingOnDisplay();
}

bool TakePresses::endingOnDisplay() const {
    switch (owner_.pillState().kind()) {
    case DictationState::Case::canceled:
    case DictationState::Case::failed:
    case DictationState::Case::polishHeldBack:
        return true;
    default:
        return false;
    }
}

bool TakePresses::takeStillRecording() const {
    const auto kind = owner_.pillState().kind();
    const bool recording = recordingShown(kind) || (kind == DictationState::Case::idle && keyDownRunning());
    const std::shared_ptr<Take> live = owner_.liveTake();
    return recording && !(live && live->released());
}

void TakePresses::refuseBusyPress() {
    // Its own line, apart from the take still finishing: the log holds one outcome per press.
    refusePressVisibly(busyNotice);
}

void TakePresses::refusePressVisibly(const char* notice) {
    DictationOutcomeNote note;
    note.outcome = "refused";
    note.reason = notice;
    note.speechModelID = parts_.preferences->speechModelID();
    logDictationOutcome(note);
    owner_.sayPressRefused(QString::fromUtf8(notice));
}

void TakePresses::acknowledgeShortcut() {
    if (awaitingConfirmation_) {
        acknowledgementDeferred_ = true;
        return;
    }
    owner_.shortcutAcknowledged();
}

void TakePresses::refuseOrDefer(const std::exception_ptr& error) {
    if (awaitingConfirmation_) {
        deferredRefusal_ = error;
        return;
    }
    ender_.refuseStart(error);
}

void TakePresses::confirmPress() {
    if (pressAwaitingStop_) {
        // It begins confirmed: the pill and its cue come then.
        pressAwaitingStop_->awaitingConfirmation = false;
        return;
    }
    // Said even when the last take has finished meanwhile: this press started nothing.
    if (std::exchange(busyPressPending_, false)) {
        refuseBusyPress();
        return;
    }
    if (!awaitingConfirmation_)
        return;
    setAwaitingConfirmation(false);
    const bool acknowledged = std::exchange(acknowledgementDeferred_, false);
    const std::exception_ptr refusal = std::exchange(deferredRefusal_, nullptr);
    const bool started = owner_.isLive() || owner_.currentSessionID() || keyDownRunning();
    if (!started && owner_.pillState().kind() == DictationState::Case::idle) {
        if (refusal) {
            if (acknowledged)
                owner_.shortcutAcknowledged();
            ender_.refuseStart(refusal);
        } else if (recovery_.holdsUnsavedRecording()) {
            notices_.setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        return;
    }
    // The pill appears now, on whatever the take has reached meanwhile.
    if (acknowledged && started)
        owner_.shortcutAcknowledged();
}

void TakePresses::refusePrivacyCheck(const std::exception_ptr& refusal) {
    if (awaitingConfirmation_) {
        // Nothing was shown yet: back to idle, the refusal waits for the confirmation.
        deferredRefusal_ = refusal;
        owner_.setLiveTake(nullptr);
        owner_.showPill();
        return;
    }
    ender_.refuseStart(refusal);
}

void TakePresses::refuseCapture(const std::exception_ptr& refusal) {
    owner_.setLiveTake(nullptr);
    setAwaitingConfirmation(false);
    ender_.refuseStart(refusal);
}

void TakePresses::finishCapture() {
    const ContinuousInstant release = parts_.clock->now();
    // The key is up: a finishing take's paste may go now, before this take's own text.
    letKeyGo();
    if (pressAwaitingStop_) {
        // Its key went up before it could begin: it begins and ends at once, and is told.
        pressAwaitingStop_->released = true;
        return;
    }
    if (std::shared_ptr<Take> session = owner_.activeSession()) {
        if (owner_.currentSessionID() == session->sessionID())
            session->release(release, owner_.takeHost());
        return;
    }
    // Key down may still wait (secure input, the privacy check) before the take has an
    // identity; the release is kept for arming, which ends the take with it.
    if (const std::shared_ptr<Take> live = owner_.liveTake(); live && (owner_.currentSessionID() || keyDownRunning()))
        live->recording().noteReleaseBeforeArming(release);
}

void TakePresses::cancelDictation() {
    // Escape during a press still waiting to begin ends that press, never the take before it.
    if (std::exchange(pressAwaitingStop_, std::nullopt)) {
        letKeyGo();
        return;
    }
    // Key down may still be waiting with the state idle: its capture must never start.
    if (!owner_.isLive() && !owner_.currentSessionID() && !keyDownRunning())
        return;
    // A take whose text has landed (its engine may still be closing) or whose recording is being
    // kept for recovery is past cancelling: Escape leaves it to end as it is.
    if (const std::shared_ptr<Take> live = owner_.liveTake(); live && !live->cancel())
        return;
    setAwaitingConfirmation(false);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    busyPressPending_ = false;
    letKeyGo();
    ender_.cancel();
}

void TakePresses::discardDictation() {
    if (std::exchange(awaitingConfirmation_, false))
        owner_.pressConfirmationChanged();
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    busyPressPending_ = false;
    letKeyGo();
    // A press still waiting to begin was no dictation: it goes without a trace.
    if (std::exchange(pressAwaitingStop_, std::nullopt))
        return;
    // Released already: the take is the user's and finishes.
    if (const std::shared_ptr<Take> live = owner_.liveTake(); live && live->keyReleased())
        return;
    if (!owner_.isLive() && !owner_.currentSessionID() && !keyDownRunning())
        return;
    ender_.discard();
}

void TakePresses::endTakeWithoutInserting() {
    if (awaitingConfirmation_ || pressAwaitingStop_) {
        discardDictation();
        return;
    }
    busyPressPending_ = false;
    const std::shared_ptr<Take> live = owner_.liveTake();
    if ((live && live->released()) || (!owner_.isLive() && !owner_.currentSessionID() && !keyDownRunning()))
        return;
    if (live)
        live->recording().withholdInsertion();
    finishCapture();
}

bool TakePresses::isCapturing() const {
    return parts_.audioCapture && parts_.audioCapture->isCapturingSession();
}

void TakePresses::endTakeWithoutLane() {
    // No key of a lane is down any more, whatever became of its press.
    letKeyGo();
    if (pressAwaitingStop_) {
        pressAwaitingStop_->released = true;
        return;
    }
    if (awaitingConfirmation_) {
        discardDictation();
        return;
    }
    const std::shared_ptr<Take> live = owner_.liveTake();
    const bool released = live && live->released();
    const bool recording = recordingShown(owner_.pillState().kind()) || keyDownRunning();
    if (recording && !released) {
        finishCapture();
        return;
    }
    // A capture nobody's take owns any more (its dictation ended without stopping it).
    if (!owner_.isLive() && !owner_.currentSessionID() && !keyDownRunning() && isCapturing()) {
        std::shared_ptr<AudioCaptureService> capture = parts_.audioCapture;
        detached_.start("orphaned capture", [capture](std::stop_token) { return capture->discardCapture(); });
    }
}

void TakePresses::startPressAwaitingStop() {
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<TakePresses>(this)] {
            if (!self || !self->pressAwaitingStop_)
                return;
            const PressAwaitingStop press = *std::exchange(self->pressAwaitingStop_, std::nullopt);
            self->beginDictation(press.operation, press.levelOverride, press.cleanupModelOverride,
                                 press.shortcutInstant, press.awaitingConfirmation);
            if (self && press.released)
                self->finishCapture();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> TakePresses::keysFree(QPointer<TakePresses> self) {
    if (!self || !self->keyHeld_)
        co_return;
    // Awaited without holding a copy of its own: the presses settle it when the key goes up or
    // the take ends, and their going ends the wait too.
    QCoro::Task<void> released = self->keyHeld_->value();
    try {
        co_await std::move(released);
    } catch (const std::exception&) {
        // The take that held the key is gone: nothing is held any more.
    }
}

void TakePresses::letKeyGo() {
    if (keyHeld_)
        std::exchange(keyHeld_, std::nullopt)->resolve();
}

} // namespace tolvane
