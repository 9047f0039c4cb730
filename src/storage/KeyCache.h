#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/SecretStore.h"
#include "storage/CryptoVault.h"

namespace tolvane {

// The keys a vault has loaded and the secret-store failures it must not retry on its own,
// shared by every copy of one vault. One load per purpose runs at a time, so two first uses
// at once make at most one item: the second waits and finds the key, except on the main
// thread, which never waits for a load that may sit on an unlock prompt.
class KeyCache {
public:
    KeyCache() = default;
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // The cached key; else the remembered failure, rethrown without asking the store; else
    // CryptoVault::loadOrCreateKey. A cancelled prompt (-128) or a failed unlock (-25293) is
    // remembered so the user is not prompted once per row; any other failure is retried on
    // the next call.
    // On the main thread, a load already running elsewhere is not waited for: KeychainError
    // with SecretStatus::timedOut, remembered by nobody. Nor is the store asked there at all
    // once a load has run off the main thread: that thread's next attempt fetches the key.
    // `creationLockFile` is handed to loadOrCreateKey.
    // `askAgain` passes a remembered failure by to ask the store once more (a retry off the
    // main thread); the answer replaces what was remembered. On the main thread, a store that
    // is being asked elsewhere or has refused already is not asked at all.
    SymmetricKey key(CryptoVault::KeyPurpose purpose, const std::string& service, SecretStore& secretStore,
                     const std::optional<std::filesystem::path>& creationLockFile = std::nullopt,
                     bool askAgain = false);

    // Whether the key of `purpose` is loaded, so using it asks nobody.
    bool holds(CryptoVault::KeyPurpose purpose);

    // Forgets every remembered failure so the next use asks the secret store again, on any
    // thread (the user's "retry" after a cancelled prompt). Keys stay.
    void clearFailures();

private:
    std::mutex lock_;
    std::condition_variable settled_;
    std::set<CryptoVault::KeyPurpose> loading_;
    bool loadedOffMainThread_ = false;
    std::map<CryptoVault::KeyPurpose, SymmetricKey> values_;
    // Copies are thrown, never the stored object, so threads do not share one exception.
    std::map<CryptoVault::KeyPurpose, KeychainError> failures_;
};

} // namespace tolvane
