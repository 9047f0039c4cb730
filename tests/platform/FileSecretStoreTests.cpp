#include "platform/linux/FileSecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sys/stat.h>

using namespace tolvane;

namespace {
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
} // namespace

TEST(FileSecretStore, KeepsItemsPrivateAndNeverOverwritesOnAdd) {
    QTemporaryDir dir;
    auto folder = std::filesystem::path(dir.path().toStdString()) / "Wendral" / "secrets";
    FileSecretStore store(folder);
    ASSERT_TRUE(store.probe().available);

    EXPECT_EQ(store.find("svc", "acct").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.add("svc", "acct", {1, 2, 3}), SecretStatus::success);
    EXPECT_EQ(store.add("svc", "acct", {9}), SecretStatus::duplicateItem);
    auto found = store.find("svc", "acct");
    ASSERT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(*found.data, (std::vector<std::uint8_t>{1, 2, 3}));

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.pathFor("svc", "acct")), 0600u);

    EXPECT_EQ(store.update("svc", "acct", {4}), SecretStatus::success);
    EXPECT_EQ(*store.find("svc", "acct").data, (std::vector<std::uint8_t>{4}));
    EXPECT_EQ(store.update("svc", "other", {4}), SecretStatus::itemNotFound);
    EXPECT_EQ(store.remove("svc", "acct"), SecretStatus::success);
    EXPECT_EQ(store.remove("svc", "acct"), SecretStatus::itemNotFound);
}

TEST(FileSecretStore, ServiceAndAccountCannotEscapeTheFolder) {
    QTemporaryDir dir;
    auto folder = std::filesystem::path(dir.path().toStdString());
    FileSecretStore store(folder);
    auto path = store.pathFor("../evil", "a/b");
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(store.add("../evil", "a/b", {7}), SecretStatus::success);
    EXPECT_EQ(*store.find("../evil", "a/b").data, (std::vector<std::uint8_t>{7}));
}

TEST(FileSecretStore, UnusableFolderIsReportedNotCrashed) {
    QTemporaryDir dir;
    auto blocker = std::filesystem::path(dir.path().toStdString()) / "file";
    { std::ofstream(blocker) << "x"; }
    FileSecretStore store(blocker / "secrets");
    EXPECT_FALSE(store.probe().available);
    EXPECT_EQ(store.add("s", "a", {1}), SecretStatus::ioError);
}

TEST(KeychainError, MessagesNameTheStatus) {
    EXPECT_EQ(KeychainError(-99999).userMessage(), "Keychain error -99999");
    EXPECT_EQ(KeychainError(SecretStatus::userCanceled).status(), -128);
}
