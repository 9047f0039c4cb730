// The key's release: the take is told, and its finish begins once its recording is ready for it.
#include "dictation/DictationController.h"

namespace tolvane {

void DictationController::finishCapture() {
    const ContinuousInstant release = services_.clock->now();
    // The key is up: a finishing take's paste may go now, before this take's own text.
    letKeyGo();
    if (pressAwaitingStop_) {
        // Its key went up before it could begin: it begins and ends at once, and is told.
        pressAwaitingStop_->released = true;
        return;
    }
    if (std::shared_ptr<Take> session = activeSession()) {
        if (currentSessionID() == session->sessionID())
            session->release(release, takeHost_);
        return;
    }
    // Key down may still wait (secure input, the privacy check) before the take has an
    // identity; the release is kept for arming, which ends the take with it.
    if (liveTake_ && (currentSessionID() || keyDownRunning()))
        liveTake_->recording().noteReleaseBeforeArming(release);
}

} // namespace tolvane
