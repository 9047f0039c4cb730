#include "base/Uuid.h"
#include "platform/linux/LibsecretSecretStore.h"

#include <gtest/gtest.h>

using namespace tolvane;

TEST(LibsecretSecretStore, AddFindUpdateRemoveAgainstARealKeyring) {
    LibsecretSecretStore store;
    auto capability = store.probe();
    if (!capability.available)
        GTEST_SKIP() << capability.reason;

    const std::string service = "com.orvesta.wendral.test." + Uuid::random().toString();
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i * 7);
    key[5] = 0; // binary data with NUL bytes must survive

    EXPECT_EQ(store.find(service, "transcript-v1").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.add(service, "transcript-v1", key), SecretStatus::success);
    EXPECT_EQ(store.add(service, "transcript-v1", {1}), SecretStatus::duplicateItem);
    auto found = store.find(service, "transcript-v1");
    ASSERT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(*found.data, key);
    EXPECT_EQ(store.find(service, "recovery-audio-v1").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.update(service, "transcript-v1", {1, 2}), SecretStatus::success);
    EXPECT_EQ(*store.find(service, "transcript-v1").data, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(store.remove(service, "transcript-v1"), SecretStatus::success);
    EXPECT_EQ(store.find(service, "transcript-v1").status, SecretStatus::itemNotFound);
}
