// A take the user ended with another key or a click, and a press while the last take is still
// being finished: neither may lose what was said or leave the user talking into nothing.
#include "dictation/DictationController.h"

#include "base/async/Cancellation.h"
#include "dictation/DictationOutcomeLog.h"
#include "platform/SecretStore.h"
#include "polish/CleanupProviderFactory.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr const char* busyNotice = "The last dictation is still finishing. Try again in a moment.";

} // namespace

void DictationController::endTakeWithoutInserting() {
    if (awaitingPressConfirmation_ || pressAwaitingStop_) {
        discardDictation();
        return;
    }
    busyPressPending_ = false;
    if ((liveTake_ && liveTake_->released()) || (!isLive() && !currentSessionID() && !keyDownRunning()))
        return;
    if (liveTake_)
        liveTake_->recording().withholdInsertion();
    finishCapture();
}

bool DictationController::finishingPreviousTake() const {
    if (takeEnding())
        return false;
    switch (state_.kind()) {
    case DictationState::Case::finalizing:
    case DictationState::Case::cleaning:
    case DictationState::Case::inserting:
        return true;
    case DictationState::Case::arming:
    case DictationState::Case::listening:
    case DictationState::Case::fallback:
        return liveTake_ && liveTake_->keyReleased();
    default:
        return false;
    }
}

void DictationController::refuseBusyPress() {
    // Its own line, apart from the take still finishing: the log holds one outcome per press.
    refusePressVisibly(busyNotice);
}

} // namespace tolvane
