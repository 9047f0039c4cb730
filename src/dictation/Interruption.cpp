#include "dictation/DictationController.h"

namespace tolvane {

QCoro::Task<void> DictationController::handleSystemSleep() {
    QPointer<DictationController> self(this);
    dismissUltraPolishOffer();
    co_await cancelBackgroundWork();
    if (self)
        co_await self->tearDownSession(std::nullopt);
}

QCoro::Task<bool> DictationController::prepareForSignOut() {
    QPointer<DictationController> self(this);
    dismissUltraPolishOffer();
    co_await cancelBackgroundWork();
    if (self)
        co_await self->tearDownSession(std::nullopt);
    co_return true;
}

bool DictationController::needsTerminationRecovery() const {
    return hasPendingRecoveryAudio();
}

QCoro::Task<bool> DictationController::handleTerminationRequest() {
    const bool safe = retryPendingRecoveryAudio();
    co_return safe;
}

QCoro::Task<void> DictationController::discardUnsavedRecoveryAudio() {
    co_return;
}

} // namespace tolvane
