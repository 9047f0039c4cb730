/*
 * Stands in for a real update check: check() counts the call, then returns the preset result or,
 * while capability is unavailable, a default result with the capability's reason as its message.
 */
#pragma once

#include "platform/UpdateFeed.h"

namespace tolvane::testing {

// An update feed whose every check finds `result`.
class FakeUpdateFeed final : public UpdateFeed {
public:
    Capability capability = Capability::yes();
    UpdateCheckResult result;
    int checks = 0;

    Capability probe() override { return capability; }
    QCoro::Task<UpdateCheckResult> check(std::stop_token = {}) override {
        ++checks;
        if (!capability.available) {
            UpdateCheckResult off;
            off.message = capability.reason;
            co_return off;
        }
        co_return result;
    }
};

} // namespace tolvane::testing
