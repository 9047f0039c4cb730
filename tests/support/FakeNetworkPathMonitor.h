#pragma once

#include <optional>

#include "platform/NetworkPathMonitor.h"

namespace tolvane::testing {

// A network path the test moves; `update` delivers like the real monitor, at once.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    Capability capability = Capability::yes();

    Capability probe() override { return capability; }
    bool start() override {
        started_ = capability.available;
        if (started_ && status_)
            emit pathUpdated(*status_);
        return started_;
    }
    std::optional<NetworkPathStatus> currentStatus() const override { return status_; }

    void update(NetworkPathStatus status) {
        status_ = status;
        if (started_)
            emit pathUpdated(status);
    }

private:
    bool started_ = false;
    std::optional<NetworkPathStatus> status_;
};

} // namespace tolvane::testing
