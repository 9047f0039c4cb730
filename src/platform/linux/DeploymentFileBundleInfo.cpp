#include "platform/linux/DeploymentFileBundleInfo.h"

#include <cstdlib>
#include <fstream>

#include "base/Log.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("deployment");
    return log;
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

std::string_view withoutSurroundingBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

DeploymentFileBundleInfo::DeploymentFileBundleInfo(std::map<std::string, std::string, std::less<>> defaults,
                                                   std::filesystem::path file)
    : defaults_(std::move(defaults)), file_(file.empty() ? defaultFile() : std::move(file)) {}

std::filesystem::path DeploymentFileBundleInfo::defaultFile() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "Tolvane" / "deployment.conf";
}

std::map<std::string, std::string, std::less<>> DeploymentFileBundleInfo::buildDefaults() {
    std::map<std::string, std::string, std::less<>> values;
    if (std::string_view(TOLVANE_SHORT_VERSION).size())
        values.emplace("CFBundleShortVersionString", TOLVANE_SHORT_VERSION);
    if (std::string_view(TOLVANE_BUILD_NUMBER).size())
        values.emplace("CFBundleVersion", TOLVANE_BUILD_NUMBER);
    return values;
}

bool DeploymentFileBundleInfo::isBuildOnlyKey(std::string_view key) {
    return key == "CFBundleShortVersionString" || key == "CFBundleVersion";
}

std::optional<std::string> DeploymentFileBundleInfo::string(std::string_view key) const {
    if (!isBuildOnlyKey(key)) {
        const std::string name(key);
        if (!name.empty() && name.find('=') == std::string::npos)
            if (const char* value = std::getenv(name.c_str()))
                return std::string(value);
        if (auto value = fromFile(key))
            return value;
    }
    if (auto it = defaults_.find(key); it != defaults_.end())
        return it->second;
    return std::nullopt;
}

std::optional<std::string> DeploymentFileBundleInfo::fromFile(std::string_view key) const {
    if (file_.empty())
        return std::nullopt;
    std::ifstream in(file_);
    if (!in)
        return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    std::size_t number = 0;
    // A deployment file is a few lines; anything far larger is not one of ours.
    constexpr std::size_t lineLimit = 64 * 1024;
    while (std::getline(in, line)) {
        ++number;
        std::string_view text = withoutSurroundingBlanks(line);
        if (text.empty() || text.front() == '#')
            continue;
        auto equals = text.find('=');
        std::string_view name = equals == std::string_view::npos
                                    ? std::string_view{}
                                    : withoutSurroundingBlanks(text.substr(0, equals));
        bool wellFormed = !name.empty() && line.size() <= lineLimit;
        for (char c : name)
            wellFormed = wellFormed && isKeyCharacter(c);
        if (!wellFormed) {
            std::lock_guard lock(mutex_);
            if (reportedLines_.emplace(file_.string(), number).second)
                logger().error("Skipped a malformed line in " + file_.string() + " at line " +
                               std::to_string(number));
            continue;
        }
        if (name == key) {
            std::string_view value = text.substr(equals + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            found = std::string(value); // the last assignment wins, as in a shell file
        }
    }
    return found;
}

} // namespace tolvane
