/*
 * Exercises the file-backed secret store against real temporary folders. The tests plant files,
 * links and folders where the store expects an item, then check the status it returns, the modes
 * it leaves and what is still on disk. `pathFor` ties the two sides together: it gives the path at
 * which a test plants or inspects what `find`, `add`, `update` and `remove` work on. The last test
 * checks the messages and codes of `KeychainError` instead.
 */
#include "platform/linux/secrets/FileSecretStore.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvane;

namespace {
mode_t modeOf(const std::filesystem::path& p) {
    // Zeroed first, so a path that cannot be examined yields mode 0, which matches none of the
    // expected modes.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
// The temporary stream is closed at the end of its statement, so the bytes are written before the
// mode changes. The explicit `chmod` makes the mode exact, where creation alone would be subject
// to the umask.
void writeFile(const std::filesystem::path& p, mode_t mode, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

// `lstat` does not follow links, so a dangling symbolic link still counts as present.
bool presentAt(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}
} // namespace

TEST(FileSecretStore, RefusesItemsItCannotTrust) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& item, const std::filesystem::path& folder)> plant;
    };
    // Each row plants one obstacle at the item's path. The file rows use 32 bytes, content that
    // `find` accepts elsewhere in these tests when the mode is 0600, so the refusal comes from the
    // link, mode or owner and not from the bytes.
    const std::vector<Case> cases{
        {"dangling symbolic link",
         [](auto& item, auto& folder) { std::filesystem::create_symlink(folder / "gone", item); }},
        {"link to a private file",
         [](auto& item, auto& folder) {
             writeFile(folder / "elsewhere", 0600, std::string(32, 'k'));
             std::filesystem::create_symlink(folder / "elsewhere", item);
         }},
        {"readable by others", [](auto& item, auto&) { writeFile(item, 0644, std::string(32, 'k')); }},
        {"writable by the group", [](auto& item, auto&) { writeFile(item, 0620, std::string(32, 'k')); }},
        {"a folder", [](auto& item, auto&) { std::filesystem::create_directory(item); }},
        {"another user's file",
         [](auto& item, auto&) {
             writeFile(item, 0600, std::string(32, 'k'));
             // Only root can give a file away; elsewhere the row checks an ordinary item.
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown(item.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto& c : cases) {
        // Without root the file would keep its owner and be an ordinary item, so the refusals
        // expected below would not happen.
        if (std::string_view(c.name) == "another user's file" && ::geteuid() != 0)
            continue;
        QTemporaryDir dir;
        auto folder = std::filesystem::path(dir.path().toStdString()) / "secrets";
        FileSecretStore store(folder);
        // The store must have made the folder by now, because `plant` puts its file, link or
        // folder inside it.
        ASSERT_TRUE(store.probe().available) << c.name;
        const auto item = store.pathFor("svc", "acct");
        c.plant(item, folder);

        // Capture begins after planting, so the first message checked below comes from the refused
        // calls.
        LogCapture log;
        EXPECT_EQ(store.find("svc", "acct").status, SecretStatus::ioError) << c.name;
        EXPECT_EQ(store.add("svc", "acct", {1, 2, 3}), SecretStatus::ioError) << c.name;
        EXPECT_EQ(store.update("svc", "acct", {1, 2, 3}), SecretStatus::ioError) << c.name;
        // A refusal must leave the planted entry in place, neither deleted nor moved away.
        EXPECT_TRUE(presentAt(item)) << c.name;
        const auto lines = log.messages("secret-store");
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_NE(lines.front().find(item.string()), std::string::npos) << lines.front();
    }

    // The folder itself must be a real folder of ours.
    QTemporaryDir dir;
    // The link's target is a real, usable folder, so the link itself is what the store has to
    // object to. The last check looks behind the link to see that nothing was written through it.
    auto real = std::filesystem::path(dir.path().toStdString()) / "real";
    std::filesystem::create_directory(real);
    std::filesystem::create_symlink(real, std::filesystem::path(dir.path().toStdString()) / "linked");
    FileSecretStore linked(std::filesystem::path(dir.path().toStdString()) / "linked");
    EXPECT_FALSE(linked.probe().available);
    EXPECT_EQ(linked.add("svc", "acct", {1}), SecretStatus::ioError);
    EXPECT_FALSE(presentAt(real / "svc#acct"));
}

TEST(FileSecretStore, MakesEveryFolderPrivateWhateverTheUmask) {
    QTemporaryDir dir;
    auto parent = std::filesystem::path(dir.path().toStdString()) / "Wendral";
    auto folder = parent / "secrets";
    // With a umask of 0 no permission bits are masked, so a folder made with the usual 0777 would
    // stay open to everyone. The umask belongs to the whole process and must be restored. The
    // check before that is an EXPECT because a failing ASSERT would return with it still at 0.
    const mode_t saved = ::umask(0);
    FileSecretStore store(folder);
    EXPECT_EQ(store.add("svc", "acct", {1}), SecretStatus::success);
    ::umask(saved);
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.pathFor("svc", "acct")), 0600u);
}

TEST(FileSecretStore, RemovesTemporaryFilesLeftByDeadWriters) {
    QTemporaryDir dir;
    auto folder = std::filesystem::path(dir.path().toStdString());
    // Yields a process id that was real but is no longer running. The child leaves through
    // `_exit`, which skips the test program's exit handlers and buffered output, and `waitpid`
    // reaps it so that it does not linger as a zombie.
    pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);

    FileSecretStore store(folder);
    const auto item = store.pathFor("svc", "acct").string();
    writeFile(item, 0600, std::string(32, 'k'));
    // An older build's leftover copy of the item, and one of a writer that died.
    const std::vector<std::filesystem::path> stale{item + ".tmp-Ab3xYz",
                                                   item + "~tmp-" + std::to_string(dead) + "-Ab3xYz"};
    // The parent process is alive while the test runs, so its id stands for a writer still at
    // work.
    const std::filesystem::path running = item + "~tmp-" + std::to_string(::getppid()) + "-Ab3xYz";
    for (const auto& p : stale)
        writeFile(p, 0600, std::string(32, 'k'));
    writeFile(running, 0600, std::string(32, 'k'));
    // Items whose names merely look like temporaries are keys, and stay.
    const auto lookalike = store.pathFor("svc", "notes.tmp-Ab3xYz");
    const auto lookalikeOfNew = store.pathFor("svc", "notes~tmp-1-Ab3xYz");
    writeFile(lookalike, 0600, std::string(32, 'k'));

    // The leftovers were written after the store was constructed, so it is this call that must
    // clear them.
    EXPECT_EQ(store.find("svc", "acct").status, SecretStatus::success);
    for (const auto& p : stale)
        EXPECT_FALSE(presentAt(p)) << p;
    EXPECT_TRUE(presentAt(running)); // its writer may still be at work
    EXPECT_EQ(store.find("svc", "notes.tmp-Ab3xYz").status, SecretStatus::success);
    EXPECT_EQ(store.add("svc", "notes~tmp-1-Ab3xYz", {1}), SecretStatus::success);
    EXPECT_TRUE(presentAt(lookalikeOfNew));
}

TEST(FileSecretStore, KeepsItemsPrivateAndNeverOverwritesOnAdd) {
    QTemporaryDir dir;
    auto folder = std::filesystem::path(dir.path().toStdString()) / "Wendral" / "secrets";
    FileSecretStore store(folder);
    ASSERT_TRUE(store.probe().available);

    EXPECT_EQ(store.find("svc", "acct").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.add("svc", "acct", {1, 2, 3}), SecretStatus::success);
    // The refused add must not touch the stored bytes: the next `find` still returns 1, 2, 3 and
    // not 9.
    EXPECT_EQ(store.add("svc", "acct", {9}), SecretStatus::duplicateItem);
    auto found = store.find("svc", "acct");
    ASSERT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(*found.data, (std::vector<std::uint8_t>{1, 2, 3}));

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.pathFor("svc", "acct")), 0600u);

    EXPECT_EQ(store.update("svc", "acct", {4}), SecretStatus::success);
    EXPECT_EQ(*store.find("svc", "acct").data, (std::vector<std::uint8_t>{4}));
    // Updating a missing item reports it as absent instead of creating it.
    EXPECT_EQ(store.update("svc", "other", {4}), SecretStatus::itemNotFound);
    EXPECT_EQ(store.remove("svc", "acct"), SecretStatus::success);
    EXPECT_EQ(store.remove("svc", "acct"), SecretStatus::itemNotFound);
}

TEST(FileSecretStore, ServiceAndAccountCannotEscapeTheFolder) {
    QTemporaryDir dir;
    auto folder = std::filesystem::path(dir.path().toStdString());
    FileSecretStore store(folder);
    // Both names contain a slash, and one climbs with "..". Joined as they stand they would name a
    // path outside the folder, or in a subfolder of it. The parent check demands a single file
    // directly inside.
    auto path = store.pathFor("../evil", "a/b");
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(store.add("../evil", "a/b", {7}), SecretStatus::success);
    EXPECT_EQ(*store.find("../evil", "a/b").data, (std::vector<std::uint8_t>{7}));
}

TEST(FileSecretStore, UnusableFolderIsReportedNotCrashed) {
    QTemporaryDir dir;
    auto blocker = std::filesystem::path(dir.path().toStdString()) / "file";
    { std::ofstream(blocker) << "x"; }
    // The parent is a regular file, so creating a folder beneath it fails even for root, whom
    // permission bits would not stop.
    FileSecretStore store(blocker / "secrets");
    EXPECT_FALSE(store.probe().available);
    EXPECT_EQ(store.add("s", "a", {1}), SecretStatus::ioError);
}

TEST(KeychainError, MessagesNameTheStatus) {
    // A code without a message of its own is shown as its number.
    EXPECT_EQ(KeychainError(-99999).userMessage(), "Keychain error -99999");
    EXPECT_EQ(KeychainError(SecretStatus::ioError).userMessage(),
              "The secret store could not read or write a stored secret safely.");
    EXPECT_EQ(KeychainError(SecretStatus::userCanceled).status(), -128);
}
