#include "dictation/DictationController.h"

#include <algorithm>

#include "model/Keyterms.h"
#include "model/ModelCatalog.h"
#include "platform/SecretStore.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

QCoro::Task<void> showHeldBack(QPointer<DictationController> self, CleanupLevel level) {
    if (self)
        co_await self->showPolishHeldBack(level);
}

} // namespace

void DictationController::liveTakeLanded(const Uuid& sessionID) {
    if (currentSessionID() != sessionID)
        return;
    resetSessionFields(false);
    tell(std::nullopt);
    if (auto refusal = pendingRefusalNotice_) {
        setPendingRefusalNotice(std::nullopt);
        // Shown at once, so a refusal never waits for the next dictation to surface.
        const CleanupLevel level = refusal->level;
        QPointer<DictationController> self(this);
        startDetached("polish held back", [self, level](std::stop_token) { return showHeldBack(self, level); });
    }
}

} // namespace tolvane
