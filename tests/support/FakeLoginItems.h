#pragma once

#include <optional>
#include <string>

#include "platform/LoginItems.h"

namespace tolvane::testing {

// A login item that lives in memory; `failure` makes every change fail with that sentence.
class FakeLoginItems final : public LoginItems {
public:
    Capability probe() override { return Capability::yes(); }
    void registerMainApplication() override {
        ++changes;
        if (failure)
            throw LoginItemError(*failure);
        registered = true;
    }
    void unregisterMainApplication() override {
        ++changes;
        if (failure)
            throw LoginItemError(*failure);
        registered = false;
    }

    bool registered = false;
    int changes = 0;
    std::optional<std::string> failure;
};

} // namespace tolvane::testing
