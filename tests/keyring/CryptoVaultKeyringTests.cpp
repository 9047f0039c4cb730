/*
 * Runs the vault against the real keyring through libsecret, sealing with one vault and opening
 * with a second to stand for the next run; skipped where no keyring is available.
 */
#include "storage/CryptoVault.h"

#include "base/Uuid.h"
#include "platform/linux/secrets/LibsecretSecretStore.h"

#include <gtest/gtest.h>

using namespace tolvane;
using Purpose = CryptoVault::KeyPurpose;

TEST(CryptoVaultKeyring, KeysAreCreatedOnceAndOpenInTheNextRun) {
    auto store = std::make_shared<LibsecretSecretStore>();
    auto capability = store->probe();
    if (!capability.available)
        GTEST_SKIP() << capability.reason;

    // A random service name keeps runs from meeting each other's keys, which the not-found checks
    // below rely on.
    const std::string service = "com.orvesta.wendral.keys.test." + Uuid::random().toString();
    Bytes blob;
    {
        auto vault = CryptoVault::keychainBacked(store, service);
        blob = vault.seal("kept in the keyring", Purpose::transcript);
    }
    // A new vault has an empty cache, so the key must come back from the keyring.
    auto nextRun = CryptoVault::keychainBacked(store, service);
    EXPECT_EQ(nextRun.openText(blob, Purpose::transcript), "kept in the keyring");

    auto item = store->find(service, "transcript-v1");
    ASSERT_EQ(item.status, SecretStatus::success);
    EXPECT_EQ(item.data->size(), 32u);
    // Only the transcript purpose was used, so no key may exist for the others.
    EXPECT_EQ(store->find(service, "recovery-audio-v1").status, SecretStatus::itemNotFound);
    EXPECT_EQ(store->find(service, "session-v1").status, SecretStatus::itemNotFound);

    // The keyring outlives the process, so the key is removed here.
    store->remove(service, "transcript-v1");
}
