#include "storage/LocalStore.h"
#include "storage/StoreCore.h"

#include "storage/DatabaseError.h"
#include "storage/StorageError.h"
#include "storage/UnwritablePath.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tolvane;
using tolvane::testing::setUnwritable;

namespace {

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* insertRecovery = "INSERT INTO recovery_audio (id, session_id, created_at, expires_at, model_id, "
                             "duration, ciphertext) VALUES (?, ?, ?, ?, ?, ?, ?)";

int preferenceCount(LocalStore& store) {
    return storeCore(store).read([](ReadTransaction& tx) {
        auto rows = tx.query("SELECT COUNT(*) AS n FROM preferences");
        rows.next();
        return static_cast<int>(rows.integer("n"));
    });
}

void insertPreference(WriteTransaction& tx, const std::string& key) {
    tx.execute("INSERT INTO preferences (key, value, updated_at) VALUES (?, ?, ?)", key, toBytes("true"),
               1.0);
}

class LocalStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::filesystem::path dataFolder = std::filesystem::path(dir.path().toStdString()) / "share";
    std::shared_ptr<tolvane::testing::FakeSecretStore> secrets =
        std::make_shared<tolvane::testing::FakeSecretStore>();
    // The user's runtime folder, as the login session makes it.
    std::filesystem::path runtimeFolder = std::filesystem::path(dir.path().toStdString()) / "run";
    std::filesystem::path sessionTakes() const { return runtimeFolder / "tolvane" / "Takes"; }

    void SetUp() override { std::filesystem::create_directories(runtimeFolder); }
    LocalStore::Options options(bool inMemory = false) {
        LocalStore::Options result;
        result.dataFolder = dataFolder;
        result.runtimeFolder = runtimeFolder;
        result.inMemory = inMemory;
        result.secretStore = secrets;
        return result;
    }
};

// Behaviour that the file store and the in-memory store share.
class LocalStoreModes : public LocalStoreTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_F(LocalStoreTest, FirstLaunchMakesAPrivateFolderAndAWalDatabase) {
    dataFolder = dataFolder / "nested";
    auto store = LocalStore::open(options());
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "share";
    EXPECT_EQ(store->databasePath(), folder / "nested" / "Tolvane" / "tolvane.sqlite");
    EXPECT_FALSE(store->isInMemory());
    EXPECT_FALSE(store->vault().isInMemory());
    for (const auto& f : {folder, folder / "nested", folder / "nested" / "Tolvane"})
        EXPECT_EQ(modeOf(f), 0700u) << f;
    EXPECT_TRUE(std::filesystem::is_regular_file(store->databasePath()));
    EXPECT_EQ(storeCore(*store).read([](ReadTransaction& tx) {
        auto mode = tx.query("PRAGMA journal_mode");
        mode.next();
        return mode.text("journal_mode");
    }),
              "wal");
    // The vault is keychain-backed and reaches the store it was given.
    store->vault().seal("x", CryptoVault::KeyPurpose::transcript);
    EXPECT_EQ(secrets->items.size(), 1u);
    // Another copy of the program making the first key at the same moment waits on this file.
    EXPECT_EQ(store->vault().creationLockFile(), folder / "nested" / "Tolvane" / "keys.lock");
    EXPECT_TRUE(std::filesystem::exists(folder / "nested" / "Tolvane" / "keys.lock"));
}

TEST_F(LocalStoreTest, ExistingFolderIsUsedUnchanged) {
    std::filesystem::create_directories(dataFolder / "Tolvane");
    ::chmod((dataFolder / "Tolvane").c_str(), 0750);
    auto store = LocalStore::open(options());
    EXPECT_EQ(modeOf(dataFolder / "Tolvane"), 0750u);
}

TEST_F(LocalStoreTest, AFileInTheWayFallsBackToMemoryAndWritesNothingToDisk) {
    std::filesystem::create_directories(dataFolder);
    { std::ofstream(dataFolder / "Tolvane") << "not a folder"; }
    EXPECT_THROW(LocalStore::open(options()), Error);

    LogCapture log;
    auto opening = LocalStore::openWithFallback(options());
    ASSERT_TRUE(opening.store);
    EXPECT_EQ(opening.notice, "Local storage could not open. This session is using temporary memory only.");
    EXPECT_TRUE(opening.store->isInMemory());
    EXPECT_TRUE(opening.store->vault().isInMemory());
    EXPECT_TRUE(opening.store->databasePath().empty());
    // Its takes can wait under the runtime folder only, where nothing is made before a take.
    ASSERT_TRUE(opening.store->takeHome());
    ASSERT_EQ(opening.store->takeHome()->folders.size(), 1u);
    EXPECT_EQ(opening.store->takeHome()->folders.front().path, sessionTakes());
    EXPECT_TRUE(opening.store->takeHome()->folders.front().endsWithLoginSession);
    EXPECT_FALSE(std::filesystem::exists(runtimeFolder / "tolvane"));

    storeCore(*opening.store).write([](WriteTransaction& tx) { insertPreference(tx, "k"); });
    opening.store->vault().seal("x", CryptoVault::KeyPurpose::transcript);
    EXPECT_EQ(preferenceCount(*opening.store), 1);
    EXPECT_EQ(listing(dataFolder), std::vector<std::string>{"Tolvane"});
    EXPECT_TRUE(secrets->items.empty());
    EXPECT_EQ(log.messages("local-store").size(), 1u);

    LocalStore::Options noRuntimeFolder = options();
    noRuntimeFolder.runtimeFolder = std::filesystem::path();
    EXPECT_FALSE(LocalStore::openWithFallback(noRuntimeFolder).store->takeHome())
        << "no folder to keep a take in";
}

// Another program in a write on the file (a backup tool, a second copy of us): the file still
// opens as the store, not as memory, and takes writes again once that program lets go.
TEST_F(LocalStoreTest, AFileAnotherProgramHoldsInAWriteOpensAndTakesWritesOnceItLetsGo) {
    const auto path = LocalStore::open(options())->databasePath();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto opening = LocalStore::openWithFallback(options());
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_FALSE(opening.notice);
    ASSERT_FALSE(opening.store->isInMemory());
    storeCore(*opening.store).write([](WriteTransaction& tx) { insertPreference(tx, "k"); });
    EXPECT_EQ(preferenceCount(*LocalStore::open(options())), 1);
}

// A file another program holds before it could be brought up to date (a first start beside a
// backup tool, an upgrade): the store does not live in memory for the session, it waits for the
// file, each write telling at once that the file is busy, and the first write after the other
// program lets go takes the file up, migrated, for good.
TEST_F(LocalStoreTest, AFileHeldBeforeItsSchemaIsTakenUpByTheFirstWriteOnceItIsFree) {
    const auto folder = dataFolder / std::string(LocalStore::folderName);
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const auto path = folder / std::string(LocalStore::fileName);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; CREATE TABLE theirs (value)", nullptr, nullptr, nullptr),
              SQLITE_OK);

    auto opening = LocalStore::openWithFallback(options());
    ASSERT_TRUE(opening.store);
    LocalStore& store = *opening.store;
    EXPECT_FALSE(opening.notice);
    EXPECT_TRUE(store.awaitsFile());
    EXPECT_FALSE(store.isInMemory());
    EXPECT_EQ(store.databasePath(), path);
    EXPECT_EQ(preferenceCount(store), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            storeCore(store).write([](WriteTransaction& tx) { insertPreference(tx, "k"); });
            ADD_FAILURE() << "a write went somewhere while the file was held";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::busy);
        }
    }
    EXPECT_TRUE(store.awaitsFile());

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    storeCore(store).write([](WriteTransaction& tx) { insertPreference(tx, "k"); });
    EXPECT_FALSE(store.awaitsFile());
    EXPECT_EQ(preferenceCount(store), 1);
    EXPECT_EQ(preferenceCount(*LocalStore::open(options())), 1);
}

// Another program in a write on the file: a write on the event loop says so at once, however
// long a write elsewhere may wait, and gets through once the file is free.
TEST_F(LocalStoreTest, AWriteOnTheEventLoopNeverWaitsOutAFileAnotherProgramHolds) {
    const auto path = LocalStore::open(options())->databasePath();
    Database::Configuration patient;
    patient.busyTimeout = std::chrono::hours(1);
    auto database = Database::openFile(path, patient);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(database->write([](WriteTransaction& tx) { insertPreference(tx, "k"); }), DatabaseError);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    database->write([](WriteTransaction& tx) { insertPreference(tx, "k"); });
    EXPECT_EQ(preferenceCount(*LocalStore::open(options())), 1);
}

TEST_F(LocalStoreTest, OpeningSucceedsWithoutANotice) {
    auto opening = LocalStore::openWithFallback(options());
    EXPECT_FALSE(opening.notice);
    EXPECT_FALSE(opening.store->isInMemory());
}

TEST_P(LocalStoreModes, SecondRecoveryRowForTheSameSessionViolatesTheUniqueConstraint) {
    auto store = LocalStore::open(options(GetParam()));
    auto insert = [&](const char* id) {
        storeCore(*store).write([&](WriteTransaction& tx) {
            tx.execute(insertRecovery, id, "SESSION", 1.0, 2.0, "model", 3.0, Bytes(28, 0));
        });
    };
    insert("A");
    try {
        insert("B");
        FAIL() << "expected a constraint violation";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.sqliteCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(std::string(error.what()), "The local database could not be read or saved.");
    }
}

TEST_P(LocalStoreModes, AWriteThatThrowsRollsBackAndPassesTheErrorOn) {
    auto store = LocalStore::open(options(GetParam()));
    EXPECT_THROW(storeCore(*store).write([](WriteTransaction& tx) {
        insertPreference(tx, "a");
        throw StorageError::fileWriteUnknown();
    }),
                 StorageError);
    EXPECT_EQ(preferenceCount(*store), 0);
    storeCore(*store).write([](WriteTransaction& tx) { insertPreference(tx, "a"); });
    EXPECT_EQ(preferenceCount(*store), 1);
}

TEST_P(LocalStoreModes, NestedReadsAndWritesThrowInsteadOfDeadlocking) {
    auto store = LocalStore::open(options(GetParam()));
    EXPECT_THROW(storeCore(*store).write([&](WriteTransaction& tx) {
        insertPreference(tx, "outer");
        storeCore(*store).write([](WriteTransaction& inner) { insertPreference(inner, "inner"); });
    }),
                 std::logic_error);
    EXPECT_THROW(
        storeCore(*store).write([&](WriteTransaction&) { storeCore(*store).read([](ReadTransaction&) {}); }),
        std::logic_error);
    EXPECT_THROW(
        storeCore(*store).read([&](ReadTransaction&) { storeCore(*store).write([](WriteTransaction&) {}); }),
        std::logic_error);
    EXPECT_EQ(preferenceCount(*store), 0); // the outer write was rolled back with the error

    // Other threads are not affected by this thread's guard, and the guard is released.
    storeCore(*store).write([&](WriteTransaction& tx) { insertPreference(tx, "a"); });
    std::thread([&] {
        storeCore(*store).write([](WriteTransaction& tx) { insertPreference(tx, "b"); });
    }).join();
    EXPECT_EQ(preferenceCount(*store), 2);
}

TEST_F(LocalStoreTest, ReadsSeeTheLastCommittedStateWhileAWriteIsOpen) {
    auto store = LocalStore::open(options());
    std::promise<void> inserted, mayCommit;
    auto writer = std::async(std::launch::async, [&] {
        storeCore(*store).write([&](WriteTransaction& tx) {
            insertPreference(tx, "pending");
            inserted.set_value();
            mayCommit.get_future().wait();
        });
    });
    inserted.get_future().wait();
    EXPECT_EQ(preferenceCount(*store), 0); // runs beside the open write, without waiting for it
    mayCommit.set_value();
    writer.get();
    EXPECT_EQ(preferenceCount(*store), 1);
}

TEST_F(LocalStoreTest, ReaderConnectionsRefuseToWrite) {
    auto store = LocalStore::open(options());
    EXPECT_THROW(storeCore(*store).read([](ReadTransaction& tx) {
        tx.query("INSERT INTO preferences (key, value, updated_at) VALUES ('k', x'00', 1)").next();
    }),
                 DatabaseError);
    EXPECT_EQ(preferenceCount(*store), 0);
}

// A copy of the database file alone (a backup, the file carried to another machine) holds what
// was saved before the quit, even while another connection keeps SQLite from merging its log
// on its own.
TEST_F(LocalStoreTest, AtQuitTheDatabaseFileAloneHoldsEverythingSaved) {
    auto store = LocalStore::open(options());
    for (int i = 0; i < 200; ++i)
        storeCore(*store).write(
            [i](WriteTransaction& tx) { insertPreference(tx, "key-" + std::to_string(i)); });
    EXPECT_EQ(preferenceCount(*store), 200);
    sqlite3* lingering = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->databasePath().c_str(), &lingering, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);

    store->mergeLogIntoFile();

    const auto wal = std::filesystem::path(store->databasePath().string() + "-wal");
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    const auto copy = std::filesystem::path(dir.path().toStdString()) / "copy.sqlite";
    std::filesystem::copy_file(store->databasePath(), copy);
    sqlite3* copied = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &copied, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copied, "SELECT COUNT(*) FROM preferences", -1, &count, nullptr), SQLITE_OK)
        << sqlite3_errmsg(copied);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 200);
    sqlite3_finalize(count);
    sqlite3_close(copied);
    sqlite3_close(lingering);
    // Still usable after the merge.
    storeCore(*store).write([](WriteTransaction& tx) { insertPreference(tx, "after"); });
    EXPECT_EQ(preferenceCount(*store), 201);
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, LocalStoreModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InMemory" : "File"; });

TEST_F(LocalStoreTest, AFileOrFolderThatCannotBeWrittenFallsBackToMemoryAndLeavesNothingBehind) {
    for (const bool lockFolder : {false, true}) {
        SCOPED_TRACE(lockFolder ? "read-only folder" : "read-only file");
        dataFolder = std::filesystem::path(dir.path().toStdString()) / (lockFolder ? "folder" : "file");
        const auto folder = dataFolder / "Tolvane";
        LocalStore::open(options())->profiles().setPreference("kept", true);
        const auto before = listing(folder);
        const auto target = lockFolder ? folder : folder / "tolvane.sqlite";
        if (!setUnwritable(target, true))
            GTEST_SKIP() << "this file system cannot make a file unwritable to root";

        LogCapture log;
        auto opening = LocalStore::openWithFallback(options());
        EXPECT_EQ(opening.notice, std::string(LocalStore::fallbackNotice));
        EXPECT_TRUE(opening.store->isInMemory());
        EXPECT_EQ(listing(folder), before);
        // Its takes wait in the folder it could not open, sealed under the keys a start that
        // opens the file reads them with.
        // The folder it could not open first, then the runtime folder's, which a read-only folder
        // leaves as the one that takes them.
        ASSERT_TRUE(opening.store->takeHome());
        ASSERT_EQ(opening.store->takeHome()->folders.size(), 2u);
        EXPECT_EQ(opening.store->takeHome()->folders[0].path, folder / "Takes");
        EXPECT_FALSE(opening.store->takeHome()->folders[0].endsWithLoginSession);
        EXPECT_EQ(opening.store->takeHome()->folders[1].path, sessionTakes());
        EXPECT_TRUE(opening.store->takeHome()->folders[1].endsWithLoginSession);
        const CryptoVault& lasting = opening.store->takeHome()->vault;
        EXPECT_FALSE(lasting.isInMemory());
        const Bytes sealed = lasting.seal("a take", CryptoVault::KeyPurpose::transcript);
        opening.store.reset();

        ASSERT_TRUE(setUnwritable(target, false));
        auto reopened = LocalStore::open(options());
        EXPECT_EQ(reopened->vault().openText(sealed, CryptoVault::KeyPurpose::transcript), "a take");
        // A store on file journals in its own folder only, and settles both.
        ASSERT_EQ(reopened->takeHome()->folders.size(), 1u);
        EXPECT_EQ(reopened->takeHome()->folders[0].path, folder / "Takes");
        EXPECT_EQ(reopened->takeHome()->settledFrom,
                  (std::vector<std::filesystem::path>{folder / "Takes", sessionTakes()}));
        EXPECT_EQ(reopened->profiles().preferenceBool("kept"), true);
        reopened->profiles().setPreference("after", true);
        EXPECT_EQ(reopened->profiles().preferenceBool("after"), true);
    }
}
