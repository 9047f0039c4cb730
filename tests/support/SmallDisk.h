#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/mount.h>

namespace tolvane::testing {

// A real file system that fills up: a tmpfs of `size` (mount's own notation, "1m") mounted on a
// folder, taken away with the object. Mounting needs root (CAP_SYS_ADMIN); without it `skipReason`
// says why, and the test skips rather than pretending the disk filled.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
        std::error_code made;
        std::filesystem::create_directories(at_, made);
        if (made) {
            skipReason_ = "the folder for a small disk could not be made: " + made.message();
            return;
        }
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            skipReason_ = std::string("a small tmpfs could not be mounted (it needs root): ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Makes the whole file system refuse writes ("Read-only file system"), or take them again.
    bool setReadOnly(bool readOnly) {
        return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs",
                                   MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    const std::string& skipReason() const { return skipReason_; }
    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string skipReason_;
};

} // namespace tolvane::testing
