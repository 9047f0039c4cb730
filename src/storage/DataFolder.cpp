#include "storage/DataFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/Error.h"
#include "base/Log.h"

namespace tolvane::data_folder {

namespace {

const Logger& logger() {
    static const Logger instance("data-folder");
    return instance;
}

std::string quoted(const std::filesystem::path& path) {
    return "“" + path.string() + "”";
}

// Anything but a clear "no such file" counts as present: a name we cannot look at is never
// renamed over.
bool present(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// 0, or the error. Never replaces `to`: a plain rename would quietly put an empty folder or a
// file in its place.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the flag: check, then rename (only another copy of the program
    // starting at the same moment could slip in between).
    if (present(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool holdsDatabase(const std::filesystem::path& folder) {
    return present(folder / databaseFileName) || present(folder / earlierDatabaseFileName);
}

} // namespace

std::filesystem::path settle(const std::filesystem::path& parent) {
    const auto current = parent / folderName;
    const auto earlier = parent / earlierFolderName;
    if (!isFolder(earlier))
        return current;
    if (present(current)) {
        // Never merged: whichever holds the database stays in use, the other is left as it is.
        if ((!isFolder(current) || !holdsDatabase(current)) && holdsDatabase(earlier)) {
            logger().info(quoted(current) + " holds no database; the data folder " + quoted(earlier) +
                          " stays in use under its earlier name");
            return earlier;
        }
        logger().info("the data folder " + quoted(earlier) + " of an earlier release is left as it is; " +
                      quoted(current) + " is in use");
        return current;
    }
    const int error = renameWithoutReplacing(earlier, current);
    if (error == 0) {
        logger().info("moved the data folder " + quoted(earlier) + " to " + quoted(current));
        return current;
    }
    // Another copy of the program starting at the same moment may have moved it first.
    if (error == ENOENT && isFolder(current))
        return current;
    logger().error("the data folder " + quoted(earlier) + " could not be renamed to " + quoted(current) +
                   ": " + std::strerror(error) + "; it stays in use under its earlier name");
    return earlier;
}

std::string settleDatabaseFile(const std::filesystem::path& folder) {
    const auto file = folder / databaseFileName;
    const auto earlier = folder / earlierDatabaseFileName;
    if (!present(file)) {
        if (!present(earlier))
            return std::string(databaseFileName);
        if (const int error = renameWithoutReplacing(earlier, file); error != 0) {
            logger().error("the database " + quoted(earlier) + " could not be renamed to " + quoted(file) +
                           ": " + std::strerror(error) + "; it stays in use under its earlier name");
            return std::string(earlierDatabaseFileName);
        }
        logger().info("moved the database " + quoted(earlier) + " to " + quoted(file));
    } else if (present(earlier)) {
        // Two databases: the current one is used, the earlier one and its companions stay.
        return std::string(databaseFileName);
    }
    // SQLite finds a database's committed but not yet merged pages by name ("<file>-wal"): the
    // companions follow the file, also when a crash came between the file and them.
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
        const auto from = folder / (std::string(earlierDatabaseFileName) + std::string(suffix));
        if (!present(from))
            continue;
        const auto to = folder / (std::string(databaseFileName) + std::string(suffix));
        if (const int error = renameWithoutReplacing(from, to); error != 0)
            throw Error("The file " + quoted(from) + " could not be renamed to " + quoted(to) + ": " +
                        std::strerror(error));
    }
    return std::string(databaseFileName);
}

} // namespace tolvane::data_folder
