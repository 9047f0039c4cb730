#include "platform/linux/atspi/AccessibilitySecureInputProbe.h"

namespace tolvane {

Capability AccessibilitySecureInputProbe::probe() {
    if (!accessibility_)
        return Capability::no("Secure input cannot be detected without the accessibility bus (AT-SPI).");
    return accessibility_->probe();
}

QCoro::Task<bool> AccessibilitySecureInputProbe::isSecureInputActive() {
    if (!probe().available)
        co_return false;
    const bool active = co_await accessibility_->secureInputActive();
    co_return active;
}

} // namespace tolvane
