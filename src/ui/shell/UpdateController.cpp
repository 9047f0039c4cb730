#include "ui/shell/UpdateController.h"

namespace tolvane::ui {

UpdateController& UpdateController::shared() {
    static UpdateController controller;
    return controller;
}

bool UpdateController::isConfigured() const { return false; }
bool UpdateController::canCheckForUpdates() const { return false; }
void UpdateController::checkForUpdates() {}

} // namespace tolvane::ui
