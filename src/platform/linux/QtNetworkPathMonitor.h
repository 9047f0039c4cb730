#pragma once

#include <optional>

#include "platform/NetworkPathMonitor.h"

namespace tolvane {

// Qt's network information: NetworkManager's backend where NetworkManager runs, else GLib's
// network monitor. Only Online counts as satisfied.
class QtNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT

public:
    explicit QtNetworkPathMonitor(QObject* parent = nullptr);

    // Loads a backend on first use (Qt keeps one per process).
    Capability probe() override;
    bool start() override;
    std::optional<NetworkPathStatus> currentStatus() const override { return status_; }

private:
    void publish(NetworkPathStatus status);

    bool started_ = false;
    std::optional<NetworkPathStatus> status_;
};

} // namespace tolvane
