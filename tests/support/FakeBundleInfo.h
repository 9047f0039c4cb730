/*
 * Answers deployment lookups from a map that the test fills; clearing `readable` hides all its
 * values at once.
 */
#pragma once

#include <map>
#include <string>

#include "platform/BundleInfo.h"

namespace tolvane::testing {

// A deployment dictionary set by the test.
class FakeBundleInfo final : public BundleInfo {
public:
    std::optional<std::string> string(std::string_view key) const override {
        if (!readable)
            return std::nullopt;
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool isReadable() const override { return readable; }

    // The transparent comparison lets string() search by string_view without building a
    // std::string.
    std::map<std::string, std::string, std::less<>> values;
    bool readable = true;
};

} // namespace tolvane::testing
