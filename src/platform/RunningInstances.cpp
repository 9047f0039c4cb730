#include "platform/RunningInstances.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/Text.h"

namespace tolvane {

namespace {

constexpr std::string_view urlField = "url";
constexpr std::string_view activationTokenField = "activation-token";
constexpr std::string_view startupIDField = "startup-id";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-escapes every byte but the unreserved ones, so no value can hold a space, a line
// feed or an equals sign of the framing.
void appendEscaped(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : value) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            if (!isUnreserved(static_cast<unsigned char>(c)))
                return std::nullopt;
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool hasControlCharacters(std::string_view value) {
    for (const unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

InstanceRequest InstanceRequest::fromEnvironment(InstanceVerb verb, std::string url) {
    InstanceRequest request;
    request.verb = verb;
    request.url = std::move(url);
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"))
        request.activationToken = token;
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"))
        request.startupID = id;
    return request;
}

std::optional<std::string> encodeInstanceRequest(const InstanceRequest& request) {
    std::string line(rawValue(request.verb));
    const auto field = [&line](std::string_view name, std::string_view value) {
        if (value.empty())
            return;
        line.push_back(' ');
        line.append(name);
        line.push_back('=');
        appendEscaped(line, value);
    };
    if (request.verb == InstanceVerb::openURL) {
        if (request.url.empty())
            return std::nullopt;
        field(urlField, request.url);
    } else if (!request.url.empty()) {
        return std::nullopt;
    }
    field(activationTokenField, request.activationToken);
    field(startupIDField, request.startupID);
    line.push_back('\n');
    if (line.size() > maxInstanceLineBytes)
        return std::nullopt;
    return line;
}

std::optional<InstanceRequest> parseInstanceRequest(std::string_view line) {
    if (line.size() + 1 > maxInstanceLineBytes)
        return std::nullopt;
    const std::size_t verbEnd = line.find(' ');
    const auto verb = enumFromRaw<InstanceVerb>(line.substr(0, verbEnd));
    if (!verb)
        return std::nullopt;
    InstanceRequest request;
    request.verb = *verb;
    bool seenURL = false, seenToken = false, seenStartup = false;
    std::size_t at = verbEnd;
    while (at != std::string_view::npos) {
        const std::size_t start = at + 1;
        const std::size_t end = line.find(' ', start);
        const std::string_view token = line.substr(start, end == std::string_view::npos ? end : end - start);
        at = end;
        const std::size_t equals = token.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = token.substr(0, equals);
        auto value = unescaped(token.substr(equals + 1));
        if (!value || value->empty() || hasControlCharacters(*value) || !text::isValidUtf8(*value))
            return std::nullopt;
        auto take = [&](bool& seen, std::string& into) {
            if (seen)
                return false;
            seen = true;
            into = std::move(*value);
            return true;
        };
        bool taken = false;
        if (name == urlField)
            taken = take(seenURL, request.url);
        else if (name == activationTokenField)
            taken = take(seenToken, request.activationToken);
        else if (name == startupIDField)
            taken = take(seenStartup, request.startupID);
        if (!taken)
            return std::nullopt;
    }
    if (seenURL != (request.verb == InstanceVerb::openURL))
        return std::nullopt;
    return request;
}

std::string encodeInstanceAnswer(InstanceAnswer answer) {
    return rawString(answer) + "\n";
}

std::optional<InstanceAnswer> parseInstanceAnswer(std::string_view line) {
    return enumFromRaw<InstanceAnswer>(line);
}

std::string loggableURL(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    std::string shown(url.substr(0, cut));
    if (cut != std::string_view::npos)
        shown += "?…";
    return text::repairedUtf8(shown);
}

std::optional<std::string> executableLocation(std::int32_t processIdentifier) {
    if (processIdentifier <= 0)
        return std::nullopt;
    const std::string link = "/proc/" + std::to_string(processIdentifier) + "/exe";
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved))
        return std::string(resolved);
    // An executable replaced on disk since it started no longer resolves; its link still
    // names where it ran from.
    std::error_code error;
    std::string target = std::filesystem::read_symlink(link, error).string();
    if (error || target.empty())
        return std::nullopt;
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted))
        target.resize(target.size() - deleted.size());
    return std::filesystem::path(target).lexically_normal().string();
}

} // namespace tolvane
