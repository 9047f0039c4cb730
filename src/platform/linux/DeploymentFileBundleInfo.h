#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/BundleInfo.h"

namespace tolvane {

// The deployment dictionary on Linux. A key is looked up, in this order:
//   1. an environment variable of the same name (set counts, even to an empty value);
//   2. `Key=value` lines of $XDG_CONFIG_HOME/Tolvane/deployment.conf (`#` starts a comment
//      line; the value is everything after the first `=`, kept as written);
//   3. the compiled-in defaults.
// The build's version keys come only from the build, so no file can claim another version.
// A malformed line is skipped and logged once with its file and line number, never its text,
// because a deployment file may hold keys.
class DeploymentFileBundleInfo final : public BundleInfo {
public:
    // `file` empty: the path under $XDG_CONFIG_HOME (default ~/.config).
    explicit DeploymentFileBundleInfo(
        std::map<std::string, std::string, std::less<>> defaults = buildDefaults(),
        std::filesystem::path file = {});

    std::optional<std::string> string(std::string_view key) const override;
    bool isReadable() const override { return true; }

    static std::filesystem::path defaultFile();
    // The version and build number the program was built with.
    static std::map<std::string, std::string, std::less<>> buildDefaults();
    static bool isBuildOnlyKey(std::string_view key);

private:
    std::optional<std::string> fromFile(std::string_view key) const;

    std::map<std::string, std::string, std::less<>> defaults_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::set<std::pair<std::string, std::size_t>> reportedLines_;
};

} // namespace tolvane
