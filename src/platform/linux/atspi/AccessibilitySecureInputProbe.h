#pragma once

#include <memory>

#include "platform/AccessibilityPort.h"
#include "platform/SecureInputProbe.h"

namespace tolvane {

// Linux has no system-wide secure input mode; the nearest thing is a password text holding
// the AT-SPI focus, which the accessibility port already watches.
class AccessibilitySecureInputProbe final : public SecureInputProbe {
public:
    explicit AccessibilitySecureInputProbe(std::shared_ptr<AccessibilityPort> accessibility)
        : accessibility_(std::move(accessibility)) {}
    Capability probe() override;
    QCoro::Task<bool> isSecureInputActive() override;

private:
    std::shared_ptr<AccessibilityPort> accessibility_;
};

} // namespace tolvane
