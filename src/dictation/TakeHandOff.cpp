// A released take whose recording is off the microphone while its final transcript, its text
// or its row is still owed: a press then starts the next take at once, and the released one
// finishes beside it, however many the user starts meanwhile. Their texts go in in the order
// they were said; a next take on a local engine waits for the earlier ones, since such an engine
// serves one take at a time.
#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"

namespace tolvane {

bool DictationController::ownsTake(const Take& session) const {
    if (session.handedOver())
        return finishingTakes_.find(session.sessionID()) != nullptr;
    return isCurrentSession(session);
}

bool DictationController::finishesNormally() const {
    const std::shared_ptr<Take> session = activeSession();
    if (!session || !session->finishesNormally() || keyDownRunning())
        return false;
    switch (state_.kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::fallback:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    default:
        return false;
    }
}

bool DictationController::canHandOffTake() const {
    return finishesNormally() && activeSession()->readyToHandOver();
}

bool DictationController::handOffAwaitsCaptureStop() const {
    return finishesNormally() && activeSession()->handOverAwaitsCaptureStop();
}

void DictationController::startPressAwaitingStop() {
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<DictationController>(this)] {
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

void DictationController::handOffTake() {
    std::shared_ptr<Take> session = activeSession();
    // Its finalization goes on as it is: only the controller's live take is let go, and its
    // outcome is logged when it ends.
    finishingTakes_.handOver(session);
    clearLiveSessionFields(false);
    resetPillForHandOver();
}

QCoro::Task<void> DictationController::keysFree(QPointer<DictationController> self) {
    if (!self || !self->keyHeld_)
        co_return;
    // Awaited without holding a copy of its own: the controller settles it when the key goes
    // up or the take ends, and its going ends the wait too.
    QCoro::Task<void> released = self->keyHeld_->value();
    try {
        co_await std::move(released);
    } catch (const std::exception&) {
        // The take that held the key is gone: nothing is held any more.
    }
}

void DictationController::letKeyGo() {
    if (keyHeld_)
        std::exchange(keyHeld_, std::nullopt)->resolve();
}
} // namespace tolvane
