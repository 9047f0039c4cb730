#pragma once

// Removing a journal's file by its name only while the name is still the file that was checked,
// shared by the journal's writer and its folder.
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::takejournal {

inline std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// What became of a name asked to go only while it is still the file that was checked.
enum class Unlinked { removed, gone, replaced, refused };

// Removes `name` from `folder` only while it names the file that was checked (`checked`, from
// the descriptor it was read or written by): its device and inode at the name are compared
// first, so a file put under that name since (moved there, or made anew) stays. The gap left
// is the moment between that comparison and the unlink, a few system calls: a file renamed
// over the name inside it is still removed, since nothing unlinks by descriptor.
inline Unlinked unlinkChecked(int folder, const std::string& name, const struct stat& checked) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Unlinked::gone : Unlinked::refused;
    if (named.st_dev != checked.st_dev || named.st_ino != checked.st_ino)
        return Unlinked::replaced;
    if (::unlinkat(folder, name.c_str(), 0) == 0)
        return Unlinked::removed;
    return errno == ENOENT ? Unlinked::gone : Unlinked::refused;
}

// The same for the file `fd` holds open; refused (errno set) when it cannot be told.
inline Unlinked unlinkChecked(int folder, const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0)
        return Unlinked::refused;
    return unlinkChecked(folder, name, held);
}

} // namespace tolvane::takejournal
