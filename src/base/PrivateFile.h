#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::privatefile {

// Files that hold the account, dictations or keys are the user's alone from the moment they
// exist: created with mode 0600 whatever the umask, never widened and narrowed afterwards.

// Writes `bytes` to `path` whole or not at all: a new private file beside it, flushed to disk,
// then renamed over it. Answers the system's reason when it could not.
std::optional<std::string> writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// Makes sure `path` exists as a private file before a library (SQLite) opens it, which would
// otherwise create it, and the files it derives from it, with the umask's mode. A file an
// older version left readable to others is narrowed to 0600. Answers the reason when it could not.
std::optional<std::string> ensureExists(const std::filesystem::path& path);

} // namespace tolvane::privatefile
