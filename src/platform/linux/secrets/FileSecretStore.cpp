#include "platform/linux/secrets/FileSecretStore.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "base/Log.h"

namespace tolvane {

namespace {

// '~' never appears in an encoded item name, so no item can be taken for a temporary file.
constexpr std::string_view tempMarker = "~tmp-";
// Builds before this one wrote "<item>.tmp-XXXXXX".
constexpr std::string_view oldTempMarker = ".tmp-";
// Our items are 32-byte keys; anything far larger is not one of them.
constexpr std::size_t largestItem = 1 << 20;

const Logger& logger() {
    static const Logger instance("secret-store");
    return instance;
}

std::string encodeComponent(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a stored item must not be trusted: a link may point anywhere, and a file others can
// read or write is a key others may know or have chosen.
std::optional<std::string> unsafeItem(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid);
    if (st.st_mode & 077)
        return "other users may read or change it (mode " + octal(st.st_mode) + ")";
    return std::nullopt;
}

std::int32_t refuse(const std::filesystem::path& path, const std::string& reason,
                    std::string_view what = "the stored secret") {
    logger().error("Refusing " + std::string(what) + " " + path.string() + ": " + reason + ".");
    return SecretStatus::ioError;
}

// A rename or link is durable only once its folder is.
bool syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    if (!first || !second)
        return false;
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// "<item>~tmp-<pid>-XXXXXX" is left by a writer that died unless that process still runs.
// An older build wrote "<item>.tmp-XXXXXX", which an account name could also end with, so
// such a file goes only when it is a leftover copy of the item it was linked to.
bool isStaleTemporary(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto at = name.find(tempMarker);
    if (at == std::string::npos) {
        constexpr std::size_t suffix = 6; // mkstemp's letters
        if (name.size() <= oldTempMarker.size() + suffix ||
            name.compare(name.size() - suffix - oldTempMarker.size(), oldTempMarker.size(), oldTempMarker) !=
                0)
            return false;
        const auto item = path.parent_path() / name.substr(0, name.size() - suffix - oldTempMarker.size());
        return sameContents(path, item);
    }
    const std::string rest = name.substr(at + tempMarker.size());
    char* end = nullptr;
    errno = 0;
    long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '-' || errno != 0 || pid <= 0)
        return false; // not a name we write: leave it
    if (pid == ::getpid())
        return false; // another store in this process may be writing it now
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::pathFor(const std::string& service, const std::string& account) const {
    return folder_ / (encodeComponent(service) + "#" + encodeComponent(account));
}

std::int32_t FileSecretStore::checkFolder(bool create) {
    if (create) {
        // Each missing folder is made with its final mode, so none is ever open to others.
        std::filesystem::path current;
        for (const auto& part : folder_) {
            current /= part;
            if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
                return SecretStatus::ioError;
        }
    }
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0)
        return errno == ENOENT ? SecretStatus::itemNotFound : SecretStatus::ioError;
    if (!S_ISDIR(st.st_mode))
        return refuse(folder_, S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a folder",
                      "the secret folder");
    if (st.st_uid != ::geteuid())
        return refuse(folder_, "it belongs to user " + std::to_string(st.st_uid), "the secret folder");
    // Our own folder with a looser mode (an old copy, a restored backup): narrowing it
    // opens nothing.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
        return SecretStatus::ioError;
    if (!swept_) {
        swept_ = true;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            if (isStaleTemporary(entry.path()))
                ::unlink(entry.path().c_str());
        }
    }
    return SecretStatus::success;
}

std::int32_t FileSecretStore::inspect(const std::filesystem::path& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? SecretStatus::itemNotFound : SecretStatus::ioError;
    if (auto reason = unsafeItem(st))
        return refuse(path, *reason);
    return SecretStatus::success;
}

Capability FileSecretStore::probe() {
    std::lock_guard lock(mutex_);
    if (checkFolder(true) == SecretStatus::success)
        return Capability::yes();
    return Capability::no("The folder " + folder_.string() +
                          " for stored keys could not be created or is not private.");
}

SecretLookup FileSecretStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto folder = checkFolder(false); folder != SecretStatus::success)
        return {folder, std::nullopt};
    auto path = pathFor(service, account);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {SecretStatus::itemNotFound, std::nullopt};
        if (errno == ELOOP)
            return {refuse(path, "it is a symbolic link"), std::nullopt};
        return {SecretStatus::ioError, std::nullopt};
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {SecretStatus::ioError, std::nullopt};
    if (auto reason = unsafeItem(st))
        return {refuse(path, *reason), std::nullopt};
    if (static_cast<std::size_t>(st.st_size) > largestItem)
        return {refuse(path, "it is too large to be a stored secret"), std::nullopt};

    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {SecretStatus::ioError, std::nullopt};
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > largestItem)
            return {refuse(path, "it is too large to be a stored secret"), std::nullopt};
    }
    return {SecretStatus::success, std::move(bytes)};
}

std::int32_t FileSecretStore::write(const std::filesystem::path& target,
                                    const std::vector<std::uint8_t>& data, bool replace) {
    std::string temp = target.string() + std::string(tempMarker) + std::to_string(::getpid()) + "-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return SecretStatus::ioError;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return SecretStatus::ioError;
    }
    // link() refuses an existing name, so "add" can never overwrite a key another
    // process stored a moment earlier; rename() is the atomic replace of "update".
    int rc = replace ? ::rename(temp.c_str(), target.c_str()) : ::link(temp.c_str(), target.c_str());
    int savedErrno = errno;
    if (!replace || rc != 0)
        ::unlink(temp.c_str());
    if (rc != 0)
        return savedErrno == EEXIST ? SecretStatus::duplicateItem : SecretStatus::ioError;
    return syncFolder(folder_) ? SecretStatus::success : SecretStatus::ioError;
}

std::int32_t FileSecretStore::add(const std::string& service, const std::string& account,
                                  const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto folder = checkFolder(true); folder != SecretStatus::success)
        return folder == SecretStatus::itemNotFound ? SecretStatus::ioError : folder;
    auto path = pathFor(service, account);
    // A name that is taken by something we would refuse to read is an error, not a duplicate:
    // "duplicate" would send the caller to read a key that is not there.
    switch (auto status = inspect(path)) {
    case SecretStatus::itemNotFound:
        return write(path, data, false);
    case SecretStatus::success:
        return SecretStatus::duplicateItem;
    default:
        return status;
    }
}

std::int32_t FileSecretStore::update(const std::string& service, const std::string& account,
                                     const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (auto folder = checkFolder(false); folder != SecretStatus::success)
        return folder;
    auto path = pathFor(service, account);
    if (auto status = inspect(path); status != SecretStatus::success)
        return status;
    return write(path, data, true);
}

std::int32_t FileSecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto folder = checkFolder(false); folder != SecretStatus::success)
        return folder;
    auto path = pathFor(service, account);
    if (auto status = inspect(path); status != SecretStatus::success)
        return status;
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT ? SecretStatus::itemNotFound : SecretStatus::ioError;
    return syncFolder(folder_) ? SecretStatus::success : SecretStatus::ioError;
}

} // namespace tolvane
