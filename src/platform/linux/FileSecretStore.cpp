/*
 * Keeps each secret in a file of its own and turns file-system results into SecretStatus codes.
 * The operations that touch the disk take the mutex first; add and update then pass the target
 * path to write, which does not lock and so relies on its caller holding the mutex. write fills a
 * temporary file beside the target and gives it the final name only once it is complete, so a
 * reader finds the old item, the whole new one or none.
 */
#include "platform/linux/FileSecretStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tolvane {

namespace {

// Escapes every other byte as % and two hex digits: "my key/1" becomes "my%20key%2F1". Escaping /
// keeps the name inside the folder, and escaping % itself keeps two different texts from sharing a
// name.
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
        // A write may take only part of the data, so the loop resumes at `written`; one
        // interrupted by a signal is simply tried again.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::pathFor(const std::string& service, const std::string& account) const {
    // The parts have their own # escaped, so the bare one marks the boundary: "a#b" with "c" gives
    // "a%23b#c", "a" with "b#c" gives "a#b%23c".
    return folder_ / (encodeComponent(service) + "#" + encodeComponent(account));
}

bool FileSecretStore::ensureFolder() const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (!std::filesystem::is_directory(folder_))
        return false;
    // Runs for a folder that already existed too, which may have had a wider mode.
    return ::chmod(folder_.c_str(), 0700) == 0;
}

Capability FileSecretStore::probe() {
    std::lock_guard lock(mutex_);
    if (ensureFolder())
        return Capability::yes();
    return Capability::no("The folder " + folder_.string() + " for stored keys could not be created.");
}

SecretLookup FileSecretStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto path = pathFor(service, account);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        return {std::filesystem::exists(path, ec) ? SecretStatus::ioError : SecretStatus::itemNotFound,
                std::nullopt};
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {SecretStatus::ioError, std::nullopt};
    return {SecretStatus::success, std::move(bytes)};
}

std::int32_t FileSecretStore::write(const std::filesystem::path& target,
                                    const std::vector<std::uint8_t>& data, bool replace) {
    if (!ensureFolder())
        return SecretStatus::ioError;
    std::string temp = target.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return SecretStatus::ioError;
    // The data is synced before the file gets its final name, so that name never stands for bytes
    // still waiting to be written out.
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
    // After link() the file has two names and the temporary one must go; after a successful
    // rename() it is already gone. The unlink may change errno, hence the copy above.
    if (!replace || rc != 0)
        ::unlink(temp.c_str());
    if (rc != 0)
        return savedErrno == EEXIST ? SecretStatus::duplicateItem : SecretStatus::ioError;
    return SecretStatus::success;
}

std::int32_t FileSecretStore::add(const std::string& service, const std::string& account,
                                  const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    return write(pathFor(service, account), data, false);
}

std::int32_t FileSecretStore::update(const std::string& service, const std::string& account,
                                     const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    auto path = pathFor(service, account);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return SecretStatus::itemNotFound;
    return write(path, data, true);
}

std::int32_t FileSecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto path = pathFor(service, account);
    if (::unlink(path.c_str()) == 0)
        return SecretStatus::success;
    return errno == ENOENT ? SecretStatus::itemNotFound : SecretStatus::ioError;
}

} // namespace tolvane
