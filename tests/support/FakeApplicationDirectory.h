#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/ApplicationDirectory.h"

namespace tolvane::testing {

// Installed applications by the identifier a dictation recorded; anything else is not installed.
class FakeApplicationDirectory final : public ApplicationDirectory {
public:
    std::optional<ApplicationEntry> find(const std::string& identifier) override {
        const auto found = applications.find(identifier);
        if (found == applications.end())
            return std::nullopt;
        return found->second;
    }

    std::map<std::string, ApplicationEntry> applications;
};

} // namespace tolvane::testing
