#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Json.h"
#include "base/Log.h"
#include "storage/CryptoVault.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseError.h"
#include "storage/HistoryStore.h"
#include "storage/LibraryStore.h"
#include "storage/MeasurementStore.h"
#include "storage/ProfileStore.h"

namespace tolvane {

class SecretStore;
class StoreCore;

// The program's one local database and the vault that seals what goes into it. Made once
// per process by the application model and shared with everyone who stores something.
//
// Callers reach the tables through four facades over the one database and vault, each a
// reference that lives as long as the store:
//   store.history()       dictation history and recovery audio      (HistoryStore.h)
//   store.library()       dictionary, snippets, learned rules, sync  (LibraryStore.h)
//   store.profiles()      writing profiles and preferences          (ProfileStore.h)
//   store.measurements()  calibration, test and engine-metric runs  (MeasurementStore.h)
// Every operation runs in a read or write transaction of its own; steps that must share a
// transaction are combined inside the store, so no caller ever holds one. Operations that
// seal or open do so before their write begins, so a keyring prompt never holds the writer.
// The facades keep no state between calls; any thread may call them.
class LocalStore final {
public:
    struct Options {
        // Where the "Tolvane" folder goes; the XDG data folder when absent.
        std::optional<std::filesystem::path> dataFolder;
        // A private in-memory database and vault; nothing touches the disk or the secret store.
        bool inMemory = false;
        // The user's runtime folder, where a session on temporary memory keeps its takes when
        // the data folder cannot take them; $XDG_RUNTIME_DIR when absent, none when empty.
        std::optional<std::filesystem::path> runtimeFolder;
        // Keeps the vault's keys; required unless inMemory.
        std::shared_ptr<SecretStore> secretStore;
        // Tests use their own service so they never meet the user's keys.
        std::string keyService = std::string(CryptoVault::defaultService);
        // "Now" for every operation that stamps a time; the system clock when absent.
        std::shared_ptr<WallClockSource> clock;
    };

    struct Opening {
        std::unique_ptr<LocalStore> store;
        // Set when the file could not be opened and the store runs in memory.
        std::optional<std::string> notice;
    };

    static constexpr std::string_view folderName = data_folder::folderName;
    static constexpr std::string_view fileName = data_folder::databaseFileName;
    static constexpr std::string_view fallbackNotice =
        "Local storage could not open. This session is using temporary memory only.";
    static constexpr const json::Options& jsonOptions = json::storeOptions;

    // Opens the file (creating "Tolvane" with mode 0700 and any missing parent) or the
    // in-memory database, and migrates it. Data under the earlier release's names is moved
    // first (DataFolder.h). Any folder, file, connection or migration error is thrown and no
    // store is made.
    static std::unique_ptr<LocalStore> open(const Options& options);
    // open(); when that fails, a store in memory and the notice to show. A file that another
    // program holds before it could be migrated makes no notice: the store waits for it (see
    // awaitsFile()). Throws only when even the in-memory store cannot be made.
    static Opening openWithFallback(const Options& options);

    // $XDG_DATA_HOME when set to an absolute path, else ~/.local/share.
    static std::filesystem::path defaultDataFolder();

    // The "local-store" category; every line the store writes is an error.
    static const Logger& logger();

    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    HistoryStore& history() { return history_; }
    LibraryStore& library() { return library_; }
    ProfileStore& profiles() { return profiles_; }
    MeasurementStore& measurements() { return measurements_; }

    // Seals what callers encode for the store themselves (a library conflict's JSON, say).
    const CryptoVault& vault() const;
    bool isInMemory() const;
    // True while the file, held by another program at the start before it could be migrated,
    // is not taken up yet: reads find nothing, and every write tries the file again first and
    // fails as busy while it is still held.
    bool awaitsFile() const;
    // Empty for the in-memory store.
    const std::filesystem::path& databasePath() const;

    // Where a take waits on disk until a store that lasts holds its row, and the vault that
    // seals it, always with the keyring's lasting keys (never the in-memory vault's, which die
    // with the process). The one place this is decided: a take is journaled in the first of
    // `folders` that takes it, and a start settles every folder of `settledFrom`.
    //
    // A store on file journals in its data folder's take folder. The in-memory store that stands
    // in for a file that could not open journals there too where it can (the folder it could not
    // open), else in the program's own folder under the user's runtime folder, which outlives
    // the process but not the login session; the first start that opens the file settles both.
    // None where the store was asked for in memory, or there is no folder at all.
    struct TakeFolder {
        std::filesystem::path path;
        // Under the user's runtime folder: emptied when the login session ends.
        bool endsWithLoginSession = false;
    };
    struct TakeHome {
        std::vector<TakeFolder> folders;
        std::vector<std::filesystem::path> settledFrom;
        CryptoVault vault;
    };
    const std::optional<TakeHome>& takeHome() const { return takeHome_; }
    Date now() const;
    // Set once SQLite has found the file damaged (at any read or write of this session): a
    // DatabaseError of kind damaged whose text tells the user that nothing more is saved to
    // the file this session. Every write since then has failed with the same error.
    std::optional<DatabaseError> damageNotice() const;

    // At quit: everything saved moves from SQLite's write-ahead log into the database file, so
    // the file alone holds it (a copy, a backup, a later reader). The store stays usable.
    void mergeLogIntoFile();

private:
    explicit LocalStore(std::unique_ptr<StoreCore> core);
    static std::unique_ptr<LocalStore> open(const Options& options, bool awaitHeldFile);
    static std::unique_ptr<LocalStore> openFile(const Options& options, const std::filesystem::path& folder,
                                                bool awaitHeldFile);
    static std::optional<TakeHome> lastingTakeHome(const Options& options);
    // The program's take folder under the user's runtime folder, where that is a folder of this
    // user's; nothing is made.
    static std::optional<std::filesystem::path> loginSessionTakeFolder(const Options& options);
    friend StoreCore& storeCore(LocalStore& store);

    std::unique_ptr<StoreCore> core_;
    std::optional<TakeHome> takeHome_;
    HistoryStore history_;
    LibraryStore library_;
    ProfileStore profiles_;
    MeasurementStore measurements_;
};

// The shared core behind a store (StoreCore.h), for the store's own code and tests only.
StoreCore& storeCore(LocalStore& store);

} // namespace tolvane
