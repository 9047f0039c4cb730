#pragma once

#include <optional>

#include <QObject>

#include <boost/describe/enum.hpp>

#include "platform/Capability.h"

namespace tolvane {

// How well the machine reaches the internet. Only `satisfied` (online) lets cloud work
// through; a network that reaches only the local link or site requires a connection.
enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection };
BOOST_DESCRIBE_ENUM(NetworkPathStatus, satisfied, unsatisfied, requiresConnection)

// Whether an update means the network came back: it is satisfied now after a known status
// that was not. The first status seen, and satisfied after satisfied, are no return.
bool isNetworkRestored(std::optional<NetworkPathStatus> previous, NetworkPathStatus current);

// The network path as the program sees it: one update with the current status soon after
// start, then one per change, on the thread that started it.
class NetworkPathMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkPathMonitor() override = default;

    virtual Capability probe() = 0;
    // Begins delivering updates; true when it can.
    virtual bool start() = 0;
    virtual std::optional<NetworkPathStatus> currentStatus() const = 0;

signals:
    void pathUpdated(tolvane::NetworkPathStatus status);
};

} // namespace tolvane
