#pragma once

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// Whether the desktop is taking a secret right now (a password field has the keyboard
// focus), so a dictation must not start recording. Where the question cannot be asked the
// probe says why and the answer is false: the accessibility refusal comes first anyway.
class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;
    virtual Capability probe() = 0;
    virtual QCoro::Task<bool> isSecureInputActive() = 0;
};

} // namespace tolvane
