#include "storage/LocalStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "storage/Migrator.h"
#include "storage/StoreCore.h"
#include "storage/TakeJournalFolder.h"

namespace tolvane {

namespace {

[[noreturn]] void folderError(const std::filesystem::path& folder, int error) {
    throw Error("The folder “" + folder.string() + "” could not be created: " + std::strerror(error));
}

// Creates every missing component with mode 0700, so a fresh data folder is private from
// the top; folders that exist are used as they are.
void createPrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        struct stat status {};
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                folderError(current, ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            folderError(current, errno);
        if (::mkdir(current.c_str(), 0700) != 0) {
            const int error = errno;
            // Another process may have made it in between; what matters is that it is a folder now.
            if (error != EEXIST || ::stat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                folderError(current, error);
            continue;
        }
        // The umask may have taken bits away; the folder must be exactly 0700.
        if (::chmod(current.c_str(), 0700) != 0)
            folderError(current, errno);
    }
}

} // namespace

LocalStore::LocalStore(std::unique_ptr<StoreCore> core)
    : core_(std::move(core)), history_(*core_), library_(*core_), profiles_(*core_), measurements_(*core_) {}

LocalStore::~LocalStore() = default;

void LocalStore::mergeLogIntoFile() {
    core_->database().mergeLogIntoFile();
}

const CryptoVault& LocalStore::vault() const {
    return core_->vault();
}
bool LocalStore::isInMemory() const {
    return core_->database().isInMemory() && !core_->awaitsFile();
}
bool LocalStore::awaitsFile() const {
    return core_->awaitsFile();
}
std::optional<DatabaseError> LocalStore::damageNotice() const {
    return core_->database().damageNotice();
}

const std::filesystem::path& LocalStore::databasePath() const {
    return core_->awaitsFile() ? core_->awaitedFile() : core_->database().path();
}
Date LocalStore::now() const {
    return core_->now();
}

StoreCore& storeCore(LocalStore& store) {
    return *store.core_;
}

std::unique_ptr<LocalStore> LocalStore::open(const Options& options) {
    return open(options, false);
}

std::unique_ptr<LocalStore> LocalStore::open(const Options& options, bool awaitHeldFile) {
    auto clock = options.clock ? options.clock : WallClockSource::system();
    if (options.inMemory) {
        auto vault = CryptoVault::inMemory();
        auto database = Database::openInMemory();
        Migrator::migrate(*database);
        return std::unique_ptr<LocalStore>(new LocalStore(
            std::make_unique<StoreCore>(std::move(database), std::move(vault), std::move(clock))));
    }
    const auto folder = data_folder::settle(options.dataFolder ? *options.dataFolder : defaultDataFolder());
    createPrivateFolder(folder);
    std::unique_ptr<LocalStore> store = openFile(options, folder, awaitHeldFile);
    const std::filesystem::path takes = TakeJournalFolder::pathIn(folder);
    TakeHome home{{{takes, false}}, {takes}, store->vault()};
    // A session on temporary memory may have left its takes there.
    if (const std::optional<std::filesystem::path> session = loginSessionTakeFolder(options))
        home.settledFrom.push_back(*session);
    store->takeHome_ = std::move(home);
    return store;
}

std::unique_ptr<LocalStore> LocalStore::openFile(const Options& options, const std::filesystem::path& folder,
                                                 bool awaitHeldFile) {
    auto clock = options.clock ? options.clock : WallClockSource::system();
    const std::string file = data_folder::settleDatabaseFile(folder);
    // Two copies of the program starting at once must not both make the first key: the
    // loser's rows would be sealed under a key that is then lost. The lock file beside the
    // database serialises that across processes.
    auto vault = CryptoVault::keychainBacked(options.secretStore, options.keyService,
                                             folder / CryptoVault::creationLockFileName);
    std::unique_ptr<Database> database;
    try {
        database = Database::openFile(folder / file);
        Migrator::migrate(*database);
    } catch (const DatabaseError& error) {
        if (!awaitHeldFile || error.kind() != DatabaseError::Kind::busy)
            throw;
        // Another program holds a file that still needs its schema: nothing can be read from
        // it yet, and every write tries it again until it is free.
        database.reset();
        logger().error("The database file is held by another program before it could be brought up to date; "
                       "History takes it up once it is free.");
        auto standIn = Database::openInMemory();
        Migrator::migrate(*standIn);
        return std::unique_ptr<LocalStore>(new LocalStore(std::make_unique<StoreCore>(
            std::move(standIn), folder / file, std::move(vault), std::move(clock))));
    }
    return std::unique_ptr<LocalStore>(
        new LocalStore(std::make_unique<StoreCore>(std::move(database), std::move(vault), std::move(clock))));
}

LocalStore::Opening LocalStore::openWithFallback(const Options& options) {
    try {
        return {open(options, true), std::nullopt};
    } catch (const std::exception& error) {
        // The user sees only the notice; the reason goes to the log for bug reports.
        logger().error(std::string("Local storage could not open: ") + error.what());
    }
    Options memory = options;
    memory.inMemory = true;
    std::unique_ptr<LocalStore> store = open(memory);
    store->takeHome_ = lastingTakeHome(options);
    return {std::move(store), std::string(fallbackNotice)};
}

std::optional<LocalStore::TakeHome> LocalStore::lastingTakeHome(const Options& options) {
    if (options.inMemory || !options.secretStore)
        return std::nullopt;
    std::optional<std::filesystem::path> folder;
    try {
        folder = data_folder::settle(options.dataFolder ? *options.dataFolder : defaultDataFolder());
        struct stat status {};
        if (::stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            folder.reset(); // something else in its place: no start would look inside it
    } catch (const std::exception&) {
        // No home folder: nowhere a later start would look.
    }
    std::vector<TakeFolder> folders;
    if (folder)
        folders.push_back({TakeJournalFolder::pathIn(*folder), false});
    if (const std::optional<std::filesystem::path> session = loginSessionTakeFolder(options))
        folders.push_back({*session, true});
    if (folders.empty())
        return std::nullopt;
    std::vector<std::filesystem::path> settledFrom;
    for (const TakeFolder& each : folders)
        settledFrom.push_back(each.path);
    // The keys a store on this folder seals with, so its first start that opens the file opens
    // these journals too. A folder that cannot be written cannot hold the lock that keeps two
    // processes from making a first key each: then only this process's own lock serves.
    std::optional<std::filesystem::path> creationLock;
    if (folder && ::access(folder->c_str(), W_OK) == 0)
        creationLock = *folder / CryptoVault::creationLockFileName;
    return TakeHome{std::move(folders), std::move(settledFrom),
                    CryptoVault::keychainBacked(options.secretStore, options.keyService, creationLock)};
}

std::optional<std::filesystem::path> LocalStore::loginSessionTakeFolder(const Options& options) {
    std::filesystem::path runtime;
    if (options.runtimeFolder)
        runtime = *options.runtimeFolder;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"))
        runtime = xdg;
    if (runtime.empty() || !runtime.is_absolute())
        return std::nullopt;
    // Only a folder of this user's: another's could read or swap what is kept there.
    struct stat status {};
    if (::stat(runtime.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        return std::nullopt;
    return TakeJournalFolder::pathIn(runtime / "tolvane");
}

std::filesystem::path LocalStore::defaultDataFolder() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] != '\0') {
        home = env;
    } else {
        struct passwd entry {};
        struct passwd* result = nullptr;
        std::string buffer(16384, '\0');
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_dir)
            home = result->pw_dir;
    }
    if (home.empty())
        throw Error("The data folder could not be located: no home folder is set.");
    return std::filesystem::path(home) / ".local" / "share";
}

const Logger& LocalStore::logger() {
    static const Logger instance("local-store");
    return instance;
}

} // namespace tolvane
