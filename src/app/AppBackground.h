#pragma once

#include <optional>

#include "platform/NetworkPathMonitor.h"

namespace tolvane {

class AppModel;

// What the model keeps going on its own once started: the hourly maintenance, the
// permission polling, and the network, wake and sleep triggers that give saved dictations
// another chance: AppModel::background(). Start wires them up; tests and the permission
// requests restart them here.
class AppBackground final {
public:
    explicit AppBackground(AppModel& model) : model_(model) {}
    AppBackground(const AppBackground&) = delete;
    AppBackground& operator=(const AppBackground&) = delete;

    void startMaintenanceLoop();
    void startPermissionMonitor();
    void startRecoveryWakeObserver();
    void handleRecoveryNetworkPath(NetworkPathStatus status);
    void handleSystemWillSleep();

    // Observed: Field::previousRecoveryNetworkStatus.
    const std::optional<NetworkPathStatus>& previousRecoveryNetworkStatus() const;
    // Observed: Field::permissionsGrantedWhileRunning. Set by the polling loop when the
    // required permissions arrive; onboarding binds it both ways.
    bool permissionsGrantedWhileRunning() const;
    void setPermissionsGrantedWhileRunning(bool value);

private:
    AppModel& model_;
};

} // namespace tolvane
