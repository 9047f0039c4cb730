#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The deployment's settings dictionary: the addresses and public keys a deployment writes
// beside the program, and the build's own version. Read again at every call and never
// cached, so an edited deployment file takes effect without a restart.
class BundleInfo {
public:
    virtual ~BundleInfo() = default;

    // The value stored under `key` exactly as stored (untrimmed), or none when the key is
    // absent or the dictionary cannot be read.
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    // False when no dictionary can be read at all.
    virtual bool isReadable() const = 0;
};

} // namespace tolvane
