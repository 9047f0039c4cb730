#include "dictation/DictationController.h"

#include <algorithm>

#include "model/Keyterms.h"
#include "model/ModelCatalog.h"
#include "platform/SecretStore.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

void DictationController::liveTakeLanded(const Uuid& sessionID) {
    if (currentSessionID() != sessionID)
        return;
    resetSessionFields(false);
    tell(std::nullopt);
    if (auto refusal = polish_.pendingRefusalNotice()) {
        polish_.setPendingRefusalNotice(std::nullopt);
        // Shown at once, so a refusal never waits for the next dictation to surface.
        startPolishHeldBack(refusal->level);
    }
}

} // namespace tolvane
