#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/BundleInfo.h"

namespace tolvane {

// The deployment dictionary on Linux. A key is looked up, in this order:
//   1. an environment variable of the same name (set counts, even to an empty value);
//   2. `Key=value` lines of $XDG_CONFIG_HOME/Tolvane/deployment.conf (`#` starts a comment
//      line; the value is everything after the first `=`, kept as written);
//   3. the compiled-in defaults.
// The file is read and parsed once, at the first lookup, as a whole of at most `fileLimit`
// bytes: every key of one run comes from the same reading. A file that is larger, or is not a
// regular file, is not read and logged as such.
// The build's version keys come only from the build, so no file can claim another version.
// A malformed line is skipped and logged once with its file and line number, never its text,
// because a deployment file may hold keys.
class DeploymentFileBundleInfo final : public BundleInfo {
public:
    // A deployment file is a few short lines; anything far larger is not one of ours.
    static constexpr std::size_t fileLimit = 256 * 1024;
    static constexpr std::size_t lineLimit = 64 * 1024;

    struct Parsed {
        std::map<std::string, std::string, std::less<>> values;
        std::vector<std::size_t> malformedLines; // 1-based, ascending
    };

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
    // The file's text as keys and values (the last assignment of a key wins, as in a shell
    // file); lines longer than `lineLimit` count as malformed.
    static Parsed parse(std::string_view text);

private:
    const std::map<std::string, std::string, std::less<>>& fileValues() const;

    std::map<std::string, std::string, std::less<>> defaults_;
    std::filesystem::path file_;
    mutable std::once_flag read_;
    mutable std::map<std::string, std::string, std::less<>> fileValues_;
};

} // namespace tolvane
