/*
 * Checks which folder under a parent directory the store uses when it finds data under the earlier
 * name, the current name or both. The fixture builds a database in a scratch folder and copies it
 * into place while its write is still in the log. A test then opens a store on the parent and
 * looks at the path chosen and at a preference that proves which data was read. Listings to
 * compare against are taken after the folders are prepared and before the store opens.
 */
#include "storage/DataFolder.h"
#include "storage/LocalStore.h"

#include "storage/UnwritablePath.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

// Names are relative and sorted, because directory iteration has no fixed order and two listings
// must compare equal. A path that is missing or is a plain file gives an empty list, the same as
// an empty folder.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class DataFolderTest : public ::testing::Test {
public: // the table's cases prepare the fixture through it
    // Declaration order matters: `root` is built from `dir`, and `parent` from `root`.
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString());
    fs::path parent = root / "share";
    std::shared_ptr<tolvane::testing::FakeSecretStore> secrets =
        std::make_shared<tolvane::testing::FakeSecretStore>();

    LocalStore::Options options(const fs::path& dataFolder) const {
        LocalStore::Options result;
        result.dataFolder = dataFolder;
        result.secretStore = secrets;
        return result;
    }

    std::unique_ptr<LocalStore> open() const { return LocalStore::open(options(parent)); }

    // A database in `folder` holding the preference `key`, as a store left it while still open:
    // the write lies in the write-ahead log only, so a companion left behind would lose it.
    // `name` is the file's name ("wendral.sqlite" for an earlier release's).
    void writeDatabase(const fs::path& folder, const std::string& name, const std::string& key) {
        const fs::path scratch = root / ("scratch-" + key);
        // The scratch folder lies outside `parent`, so clearing `parent` between cases does not
        // remove it. A second database with the same key needs the old one gone first.
        fs::remove_all(scratch);
        auto store = LocalStore::open(options(scratch));
        store->profiles().setPreference(key, true);
        const fs::path source = scratch / "Tolvane";
        // An empty log would mean the write had already reached the main file, and a companion
        // left behind would then go unnoticed.
        ASSERT_GT(fs::file_size(source / "tolvane.sqlite-wal"), 0u) << "the write must still be in the log";
        fs::create_directories(folder);
        // Copied while `store` is still open, because SQLite folds the log into the database and
        // deletes it when the last connection closes. The companions take the new base name too:
        // "wendral.sqlite" gets "wendral.sqlite-wal" and "wendral.sqlite-shm".
        for (const std::string suffix : {"", "-wal", "-shm"})
            fs::copy_file(source / ("tolvane.sqlite" + suffix), folder / (name + suffix));
    }

    void writeEarlierRelease(const std::string& key) {
        writeDatabase(parent / "Wendral", "wendral.sqlite", key);
        fs::create_directories(parent / "Wendral" / "keys");
    }
};

} // namespace

TEST_F(DataFolderTest, AnEarlierReleasesFolderIsMovedOnceWithEverythingInIt) {
    writeEarlierRelease("earlier");
    {
        auto store = open();
        EXPECT_EQ(store->databasePath(), parent / "Tolvane" / "tolvane.sqlite");
        EXPECT_EQ(store->profiles().preferenceBool("earlier"), true);
    }
    EXPECT_FALSE(fs::exists(parent / "Wendral"));
    const auto moved = listing(parent / "Tolvane");
    EXPECT_TRUE(std::find(moved.begin(), moved.end(), "keys") != moved.end());
    for (const auto& name : moved)
        EXPECT_EQ(name.find("wendral"), std::string::npos) << name;

    // The next start finds nothing left to move.
    EXPECT_EQ(open()->profiles().preferenceBool("earlier"), true);
    EXPECT_FALSE(fs::exists(parent / "Wendral"));
}

TEST_F(DataFolderTest, WhatIsFoundDecidesTheFolderAndNothingIsOverwritten) {
    struct Case {
        const char* name;
        std::function<void(DataFolderTest&)> prepare;
        fs::path expectedFile;   // relative to the parent
        const char* readableKey; // the data the store must show
        bool earlierLeftAsItWas; // the earlier folder is not touched at all
    };
    // Where the earlier folder stays in use, its database still takes the current file name, hence
    // "Wendral/tolvane.sqlite" and `false` in the last column. In the final case the database is
    // already renamed but its log is still "wendral.sqlite-wal". The preference lies in that log,
    // so it can be read only once the log has followed.
    const std::vector<Case> cases = {
        {"both folders hold a database: the current one wins",
         [](DataFolderTest& t) {
             t.writeEarlierRelease("earlier");
             t.writeDatabase(t.parent / "Tolvane", "tolvane.sqlite", "current");
         },
         "Tolvane/tolvane.sqlite", "current", true},
        {"an empty current folder: the earlier data stays in use where it is",
         [](DataFolderTest& t) {
             t.writeEarlierRelease("earlier");
             fs::create_directories(t.parent / "Tolvane");
         },
         "Wendral/tolvane.sqlite", "earlier", false},
        {"a file in the way of the current name: the earlier folder stays in use",
         [](DataFolderTest& t) {
             t.writeEarlierRelease("earlier");
             std::ofstream(t.parent / "Tolvane") << "not a folder";
         },
         "Wendral/tolvane.sqlite", "earlier", false},
        {"a move cut short after the database file: its log follows it",
         [](DataFolderTest& t) {
             t.writeDatabase(t.parent / "Tolvane", "wendral.sqlite", "earlier");
             fs::rename(t.parent / "Tolvane" / "wendral.sqlite", t.parent / "Tolvane" / "tolvane.sqlite");
         },
         "Tolvane/tolvane.sqlite", "earlier", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(parent);
        c.prepare(*this);
        const auto earlierBefore = listing(parent / "Wendral");
        const auto tolvaneBefore = listing(parent / "Tolvane");

        auto store = open();
        EXPECT_EQ(store->databasePath(), parent / c.expectedFile);
        EXPECT_EQ(store->profiles().preferenceBool(c.readableKey), true);
        if (c.earlierLeftAsItWas) {
            EXPECT_EQ(listing(parent / "Wendral"), earlierBefore);
        }
        if (c.expectedFile.begin()->string() == "Wendral") {
            EXPECT_EQ(listing(parent / "Tolvane"), tolvaneBefore) << "the other folder is never written";
        }
    }
}

TEST_F(DataFolderTest, ARefusedRenameKeepsTheEarlierFolderInUseUntilTheMoveCanBeMade) {
    writeEarlierRelease("earlier");
    // Renaming a folder needs write permission on its parent, while the database needs it on its
    // own folder. Making only `parent` unwritable blocks the move and leaves the data usable.
    if (!tolvane::testing::setUnwritable(parent, true))
        GTEST_SKIP() << "this file system cannot make a folder unwritable to root";
    LogCapture log;
    {
        auto store = open();
        EXPECT_EQ(store->databasePath().parent_path(), parent / "Wendral");
        EXPECT_FALSE(store->isInMemory());
        EXPECT_EQ(store->profiles().preferenceBool("earlier"), true);
        // Written while the move is refused, to show that the later move carries the newest data
        // along.
        store->profiles().setPreference("while-refused", true);
    }
    // Lifted before the second opening, which has to make the move, and before the temporary
    // folder is removed.
    ASSERT_TRUE(tolvane::testing::setUnwritable(parent, false));
    const auto errors = log.messages("data-folder");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("could not be renamed"), std::string::npos) << errors.front();
    EXPECT_FALSE(fs::exists(parent / "Tolvane"));

    auto store = open();
    EXPECT_EQ(store->databasePath(), parent / "Tolvane" / "tolvane.sqlite");
    EXPECT_EQ(store->profiles().preferenceBool("earlier"), true);
    EXPECT_EQ(store->profiles().preferenceBool("while-refused"), true);
    EXPECT_FALSE(fs::exists(parent / "Wendral"));
}

TEST_F(DataFolderTest, ASettledFolderIsOneTheKeysAndTheDatabaseShare) {
    // The private-file key store asks for the folder before the store opens: both must agree,
    // or data would be sealed with keys kept somewhere else.
    writeEarlierRelease("earlier");
    // This call makes the move; the next one finds it done and must return the same path, as must
    // a store opened afterwards.
    const fs::path folder = data_folder::settle(parent);
    EXPECT_EQ(folder, parent / "Tolvane");
    EXPECT_EQ(data_folder::settle(parent), folder);
    EXPECT_EQ(open()->databasePath().parent_path(), folder);
    EXPECT_TRUE(fs::is_directory(folder / "keys"));
}
