#include "platform/linux/wayland/SwayTree.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// A tree of a few hundred windows is well under this; anything larger is not an answer we wait for.
constexpr std::uint32_t kMaxReply = 16u << 20;
constexpr int kMaxDepth = 64;

const nlohmann::json* focusedNode(const nlohmann::json& node, int depth) {
    if (!node.is_object() || depth > kMaxDepth)
        return nullptr;
    if (const auto focused = node.find("focused"); focused != node.end() && focused->is_boolean() && *focused)
        return &node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto list = node.find(children);
        if (list == node.end() || !list->is_array())
            continue;
        for (const auto& child : *list)
            if (const auto* found = focusedNode(child, depth + 1))
                return found;
    }
    return nullptr;
}

// Closes the descriptor however the exchange ends.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool exchange(int fd, std::chrono::steady_clock::time_point deadline, bool writing, char* data,
              std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t moved = writing ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                      : ::recv(fd, data + done, size - done, 0);
        if (moved <= 0)
            return false;
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

} // namespace

std::optional<std::int32_t> focusedProcessInTree(std::string_view json, std::string_view appId) {
    const auto tree = nlohmann::json::parse(json, nullptr, false);
    if (tree.is_discarded())
        return std::nullopt;
    const auto* focused = focusedNode(tree, 0);
    if (!focused)
        return std::nullopt;
    const auto pid = focused->find("pid");
    if (pid == focused->end() || !pid->is_number_integer())
        return std::nullopt;
    const auto value = pid->get<std::int64_t>();
    if (value <= 0 || value > INT32_MAX)
        return std::nullopt;
    // Xwayland's windows have no app id in the tree; a Wayland window's must be the one named.
    if (const auto id = focused->find("app_id");
        id != focused->end() && id->is_string() && !appId.empty() && id->get<std::string>() != appId)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> swayRequest(const std::string& socketPath, std::uint32_t type,
                                       std::chrono::milliseconds limit) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    Socket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0 ||
        ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    const std::uint32_t length = 0;
    std::memcpy(header.data() + kMagic.size(), &length, sizeof length);
    std::memcpy(header.data() + kMagic.size() + sizeof length, &type, sizeof type);
    if (!exchange(socket.fd, deadline, true, header.data(), header.size()) ||
        !exchange(socket.fd, deadline, false, header.data(), header.size()))
        return std::nullopt;
    std::uint32_t size = 0;
    std::uint32_t answered = 0;
    std::memcpy(&size, header.data() + kMagic.size(), sizeof size);
    std::memcpy(&answered, header.data() + kMagic.size() + sizeof size, sizeof answered);
    if (std::string_view(header.data(), kMagic.size()) != kMagic || answered != type || size > kMaxReply)
        return std::nullopt;
    std::string reply(size, '\0');
    if (!exchange(socket.fd, deadline, false, reply.data(), reply.size()))
        return std::nullopt;
    return reply;
}

std::optional<std::int32_t> swayFocusedProcess(const std::string& socketPath, std::string_view appId,
                                               std::chrono::milliseconds limit) {
    const auto tree = swayRequest(socketPath, kSwayGetTree, limit);
    return tree ? focusedProcessInTree(*tree, appId) : std::nullopt;
}

} // namespace tolvane
