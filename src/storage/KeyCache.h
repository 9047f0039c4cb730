#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/SecretStore.h"
#include "storage/CryptoVault.h"

namespace tolvane {

// The keys a vault has loaded and the secret-store failures it must not retry on its own,
// shared by every copy of one vault. Its lock is held across the secret-store calls, so two
// first uses of a purpose at once make at most one item: the second waits and finds the key.
class KeyCache {
public:
    KeyCache() = default;
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // The cached key; else the remembered failure, rethrown without asking the store; else
    // CryptoVault::loadOrCreateKey. A cancelled prompt (-128) or a failed unlock (-25293) is
    // remembered so the user is not prompted once per row; any other failure is retried on
    // the next call.
    // `creationLockFile` is handed to loadOrCreateKey.
    SymmetricKey key(CryptoVault::KeyPurpose purpose, const std::string& service, SecretStore& secretStore,
                     const std::optional<std::filesystem::path>& creationLockFile = std::nullopt);

    // Forgets every remembered failure so the next use asks the secret store again (the
    // user's "retry" after a cancelled prompt). Keys stay.
    void clearFailures();

private:
    std::mutex lock_;
    std::map<CryptoVault::KeyPurpose, SymmetricKey> values_;
    // Copies are thrown, never the stored object, so threads do not share one exception.
    std::map<CryptoVault::KeyPurpose, KeychainError> failures_;
};

} // namespace tolvane
