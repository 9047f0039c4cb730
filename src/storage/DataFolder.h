#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

// The program's data folder and database file under the XDG data folder, and the names an
// earlier release used for them. Data kept under the earlier names is moved to the current ones
// by rename, once, before anything opens it.
namespace data_folder {

inline constexpr std::string_view folderName = "Tolvane";
inline constexpr std::string_view databaseFileName = "tolvane.sqlite";
inline constexpr std::string_view earlierFolderName = "Wendral";
inline constexpr std::string_view earlierDatabaseFileName = "wendral.sqlite";

// The folder under `parent` to keep the data in. A folder of the earlier name is renamed to the
// current one when no folder of the current name exists (never over one). When that rename
// fails, or a current folder holds no database while the earlier one does, the earlier folder is
// the answer, so nothing stored goes out of reach. Neither folder need exist; nothing is created.
std::filesystem::path settle(const std::filesystem::path& parent);

// The database file's name in `folder`: the current name, after renaming a file of the earlier
// name and its SQLite companions; the earlier name when that rename fails. Throws Error when a
// companion cannot follow the file, since opening without it would lose what it holds.
std::string settleDatabaseFile(const std::filesystem::path& folder);

} // namespace data_folder

} // namespace tolvane
