/*
 * Forwards the background triggers to the AppModel it refers to, which must outlive it. It holds
 * no timers or status itself, so restarting a loop here acts on the model's own.
 */
#include "app/AppBackground.h"

#include "app/AppModel.h"

namespace tolvane {

void AppBackground::startMaintenanceLoop() {
    model_.startMaintenanceLoop();
}

void AppBackground::startPermissionMonitor() {
    model_.startPermissionMonitor();
}

void AppBackground::startRecoveryWakeObserver() {
    model_.startRecoveryWakeObserver();
}

void AppBackground::handleRecoveryNetworkPath(NetworkPathStatus status) {
    model_.handleRecoveryNetworkPath(status);
}

void AppBackground::handleSystemWillSleep() {
    model_.handleSystemWillSleep();
}

// Refers to the model's live value; copy it to compare before and after a change.
const std::optional<NetworkPathStatus>& AppBackground::previousRecoveryNetworkStatus() const {
    return model_.previousRecoveryNetworkStatus_;
}

bool AppBackground::permissionsGrantedWhileRunning() const {
    return model_.permissionsGrantedWhileRunning_;
}

void AppBackground::setPermissionsGrantedWhileRunning(bool value) {
    model_.setPermissionsGrantedWhileRunning(value);
}

} // namespace tolvane
