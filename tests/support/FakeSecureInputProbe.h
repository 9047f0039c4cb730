#pragma once

#include "platform/SecureInputProbe.h"

namespace tolvane::testing {

// Secure input as the test sets it.
class FakeSecureInputProbe final : public SecureInputProbe {
public:
    bool active = false;
    Capability capability = Capability::yes();

    Capability probe() override { return capability; }
    QCoro::Task<bool> isSecureInputActive() override {
        const bool answer = capability.available && active;
        co_return answer;
    }
};

} // namespace tolvane::testing
