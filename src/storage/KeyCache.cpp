#include "storage/KeyCache.h"

namespace tolvane {

namespace {
bool mustNotRetry(std::int32_t status) {
    return status == SecretStatus::authFailed || status == SecretStatus::userCanceled;
}
} // namespace

SymmetricKey KeyCache::key(CryptoVault::KeyPurpose purpose, const std::string& service,
                           SecretStore& secretStore,
                           const std::optional<std::filesystem::path>& creationLockFile) {
    std::lock_guard guard(lock_);
    if (auto it = values_.find(purpose); it != values_.end())
        return it->second;
    if (auto it = failures_.find(purpose); it != failures_.end())
        throw KeychainError(it->second);
    try {
        auto key = CryptoVault::loadOrCreateKey(secretStore, purpose, service, creationLockFile);
        values_.emplace(purpose, key);
        return key;
    } catch (const KeychainError& error) {
        if (mustNotRetry(error.status()))
            failures_.insert_or_assign(purpose, error);
        throw;
    }
}

void KeyCache::clearFailures() {
    std::lock_guard guard(lock_);
    failures_.clear();
}

} // namespace tolvane
