#include "dictation/DictationController.h"

#include <utility>

#include "dictation/DictationOutcomeLog.h"
#include "model/WendralError.h"

namespace tolvane {

namespace {

constexpr const char* securingNotice =
    "Tolvane is still securing your previous dictation. New recording is paused so no audio can accumulate only "
    "in memory.";

} // namespace

void DictationController::beginDictation(DictationOperation operation,
                                         std::optional<CleanupLevel> levelOverride,
                                         std::optional<std::string> cleanupModelOverride,
                                         ContinuousInstant shortcutInstant, bool awaitingConfirmation) {
    const ContinuousInstant entry = services_.clock->now();
    // The last take is released and off the microphone, and only its finish is owed: that
    // finishes beside this take rather than hold it up, as do the takes before it.
    if (canHandOffTake()) {
        handOffTake();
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
    if (!onDisplay &&
        (state_.kind() != DictationState::Case::idle || currentSessionID() || keyDownRunning())) {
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
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, awaitingConfirmation);
    deferredRefusal_ = nullptr;
    acknowledgementDeferred_ = false;
    dismissUltraPolishOffer();
    // A recording still held waits to be sealed before another take begins; a finished
    // dictation whose row waits for the keyring holds nobody up.
    if (holdsUnsavedRecording())
        retryPendingRecoveryAudio();
    if (holdsUnsavedRecording()) {
        // The refusal waits for the confirmation like any other (a confirmed press finds the
        // recording still held and says so then).
        if (!awaitingConfirmation) {
            setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        startRecoveryRetryLoop();
        return;
    }
    ++pressGeneration_;
    // The ended take's display gives way: what it told (its notice, its outcome line) stays,
    // only the pill moves on to this take.
    if (onDisplay)
        tearDownNow(currentSessionID());
    if (services_.permissions->microphone() != PermissionState::granted) {
        acknowledgeShortcut();
        refuseOrDefer(std::make_exception_ptr(WendralError::permissionDenied("Microphone")));
        return;
    }
    if (services_.permissions->accessibility() != PermissionState::granted) {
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
    tell(std::nullopt);
    setLiveTake(take);
    starter_.start(take, operation, levelOverride, cleanupModelOverride, shortcutInstant, entry);
}

bool DictationController::liveTakeEnding() const {
    return takeEnding() && (isLive() || currentSessionID()) && !endingOnDisplay();
}

bool DictationController::endingOnDisplay() const {
    switch (state_.kind()) {
    case DictationState::Case::canceled:
    case DictationState::Case::failed:
    case DictationState::Case::polishHeldBack:
        return true;
    default:
        return false;
    }
}

bool DictationController::takeStillRecording() const {
    const auto kind = state_.kind();
    const bool recording = kind == DictationState::Case::arming || kind == DictationState::Case::listening ||
                           kind == DictationState::Case::fallback ||
                           (kind == DictationState::Case::idle && keyDownRunning());
    return recording && !(liveTake_ && liveTake_->released());
}

void DictationController::refusePressVisibly(const char* notice) {
    DictationOutcomeNote note;
    note.outcome = "refused";
    note.reason = notice;
    note.speechModelID = services_.preferences->speechModelID();
    logDictationOutcome(note);
    emit pressRefused(QString::fromUtf8(notice));
}

void DictationController::acknowledgeShortcut() {
    if (awaitingPressConfirmation_) {
        acknowledgementDeferred_ = true;
        return;
    }
    if (onShortcutAcknowledged_)
        onShortcutAcknowledged_();
}

void DictationController::refuseOrDefer(const std::exception_ptr& error) {
    if (awaitingPressConfirmation_) {
        deferredRefusal_ = error;
        return;
    }
    refuseDictationStart(error);
}

void DictationController::confirmPress() {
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
    if (!awaitingPressConfirmation_)
        return;
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, false);
    const bool acknowledged = std::exchange(acknowledgementDeferred_, false);
    const std::exception_ptr refusal = std::exchange(deferredRefusal_, nullptr);
    const bool started = isLive() || currentSessionID() || keyDownRunning();
    if (!started && state_.kind() == DictationState::Case::idle) {
        if (refusal) {
            if (acknowledged && onShortcutAcknowledged_)
                onShortcutAcknowledged_();
            refuseDictationStart(refusal);
        } else if (holdsUnsavedRecording()) {
            setLastNotice(securingNotice);
            refusePressVisibly(securingNotice);
        }
        return;
    }
    // The pill appears now, on whatever the take has reached meanwhile.
    if (acknowledged && started && onShortcutAcknowledged_)
        onShortcutAcknowledged_();
}

void DictationController::refusePrivacyCheck(const std::exception_ptr& refusal) {
    if (awaitingPressConfirmation_) {
        // Nothing was shown yet: back to idle, the refusal waits for the confirmation.
        deferredRefusal_ = refusal;
        setLiveTake(nullptr);
        showPill();
        return;
    }
    refuseDictationStart(refusal);
}

void DictationController::refuseCapture(const std::exception_ptr& refusal) {
    setLiveTake(nullptr);
    assign(Field::awaitingPressConfirmation, awaitingPressConfirmation_, false);
    refuseDictationStart(refusal);
}

void DictationController::refuseDictationStart(const std::exception_ptr& error) {
    const std::string message = errorText(error);
    logRefusedStart(error, currentSessionID(), activeSpeechModelID().value_or(services_.preferences->speechModelID()));
    setLastNotice(message);
    tell(DictationState::failed(message), true);
    QPointer<DictationController> self(this);
    const std::uint64_t press = pressGeneration_;
    startDetached("refused start",
                  [self, press](std::stop_token token) { return delayedReset(self, press, token); });
}

} // namespace tolvane
