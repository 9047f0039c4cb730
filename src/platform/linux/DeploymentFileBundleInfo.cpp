#include "platform/linux/DeploymentFileBundleInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole file, or absent (logged unless it simply does not exist). Opened without waiting,
// so a pipe nobody writes to or a device cannot hold up the start.
std::optional<std::string> readBounded(const std::filesystem::path& file) {
    Descriptor in;
    in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in.fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            logger().error("The deployment file " + file.string() + " could not be opened (" +
                           std::strerror(errno) + ").");
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        logger().error("The deployment file " + file.string() + " was not read: it is not a regular file.");
        return std::nullopt;
    }
    const std::string tooLarge = "The deployment file " + file.string() +
                                 " was not read: it is larger than " +
                                 std::to_string(DeploymentFileBundleInfo::fileLimit / 1024) + " KiB.";
    if (static_cast<std::uintmax_t>(status.st_size) > DeploymentFileBundleInfo::fileLimit) {
        logger().error(tooLarge);
        return std::nullopt;
    }
    // One byte past the limit tells a file that grew since fstat from one that fits.
    std::string text(DeploymentFileBundleInfo::fileLimit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(in.fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            logger().error("The deployment file " + file.string() + " could not be read (" +
                           std::strerror(errno) + ").");
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > DeploymentFileBundleInfo::fileLimit) {
        logger().error(tooLarge);
        return std::nullopt;
    }
    text.resize(filled);
    return text;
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
        const auto& fromFile = fileValues();
        if (auto it = fromFile.find(key); it != fromFile.end())
            return it->second;
    }
    if (auto it = defaults_.find(key); it != defaults_.end())
        return it->second;
    return std::nullopt;
}

const std::map<std::string, std::string, std::less<>>& DeploymentFileBundleInfo::fileValues() const {
    std::call_once(read_, [this] {
        if (file_.empty())
            return;
        const auto text = readBounded(file_);
        if (!text)
            return;
        Parsed parsed = parse(*text);
        for (const std::size_t number : parsed.malformedLines)
            logger().error("Skipped a malformed line in " + file_.string() + " at line " +
                           std::to_string(number));
        fileValues_ = std::move(parsed.values);
    });
    return fileValues_;
}

DeploymentFileBundleInfo::Parsed DeploymentFileBundleInfo::parse(std::string_view text) {
    Parsed parsed;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view content = withoutSurroundingBlanks(line);
        if (content.empty() || content.front() == '#')
            continue;
        const auto equals = content.find('=');
        const std::string_view name = equals == std::string_view::npos
                                          ? std::string_view{}
                                          : withoutSurroundingBlanks(content.substr(0, equals));
        bool wellFormed = !name.empty() && line.size() <= lineLimit;
        for (char c : name)
            wellFormed = wellFormed && isKeyCharacter(c);
        if (!wellFormed) {
            parsed.malformedLines.push_back(number);
            continue;
        }
        std::string_view value = content.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        parsed.values.insert_or_assign(std::string(name), std::string(value));
    }
    return parsed;
}

} // namespace tolvane
