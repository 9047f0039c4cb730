#pragma once

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::testing {

// Makes `path` unwritable to this process, or writable again: by its mode, or, for root, who
// ignores modes, by the immutable flag. False when the file system cannot keep that flag.
inline bool setUnwritable(const std::filesystem::path& path, bool unwritable) {
    const bool folder = std::filesystem::is_directory(path);
    if (::geteuid() != 0)
        return ::chmod(path.c_str(), unwritable ? (folder ? 0500 : 0400) : (folder ? 0700 : 0600)) == 0;
    const int fd = ::open(path.c_str(), O_RDONLY | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = unwritable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace tolvane::testing
