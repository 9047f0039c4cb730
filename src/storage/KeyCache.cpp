#include "storage/KeyCache.h"

#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

bool mustNotRetry(std::int32_t status) {
    return status == SecretStatus::authFailed || status == SecretStatus::userCanceled;
}

} // namespace

SymmetricKey KeyCache::key(CryptoVault::KeyPurpose purpose, const std::string& service,
                           SecretStore& secretStore,
                           const std::optional<std::filesystem::path>& creationLockFile, bool askAgain) {
    std::unique_lock guard(lock_);
    const bool mainThread = onEventLoopThread();
    for (;;) {
        if (auto it = values_.find(purpose); it != values_.end())
            return it->second;
        if (auto it = failures_.find(purpose); it != failures_.end() && !askAgain)
            throw KeychainError(it->second);
        if (!loading_.count(purpose) && !(mainThread && !loading_.empty()))
            break;
        // Another thread is asking the secret store, which may be waiting on an unlock prompt
        // for as long as the user leaves it open. The event loop never waits for that, nor
        // asks the store itself meanwhile: its caller keeps what it meant to seal and tries
        // again once the key is there.
        if (mainThread)
            throw KeychainError(SecretStatus::timedOut);
        settled_.wait(guard);
    }
    // A refusal already heard means the keyring would prompt again: the event loop leaves
    // that to a load off the main thread.
    if (mainThread && !failures_.empty())
        throw KeychainError(failures_.begin()->second);
    // Once keys are loaded off the event loop (start-up's warm-up, the retry loop), one that
    // is still missing is theirs to fetch: a store that failed them may be slow to answer
    // the event loop too, and a prompt may open.
    if (mainThread && loadedOffMainThread_)
        throw KeychainError(SecretStatus::timedOut);
    if (!mainThread)
        loadedOffMainThread_ = true;
    // One load per purpose at a time, so two first uses make at most one item; the lock is
    // not held across the store, so nobody else waits on it who must not.
    loading_.insert(purpose);
    guard.unlock();
    std::optional<SymmetricKey> loaded;
    std::optional<KeychainError> failure;
    try {
        loaded = CryptoVault::loadOrCreateKey(secretStore, purpose, service, creationLockFile);
    } catch (const KeychainError& error) {
        failure = error;
    } catch (...) {
        guard.lock();
        loading_.erase(purpose);
        settled_.notify_all();
        throw;
    }
    guard.lock();
    loading_.erase(purpose);
    settled_.notify_all();
    if (loaded) {
        failures_.erase(purpose);
        values_.insert_or_assign(purpose, *loaded);
        return *loaded;
    }
    const KeychainError refused = failure.value_or(KeychainError(SecretStatus::ioError));
    if (mustNotRetry(refused.status()))
        failures_.insert_or_assign(purpose, refused);
    else
        failures_.erase(purpose);
    throw KeychainError(refused);
}

bool KeyCache::holds(CryptoVault::KeyPurpose purpose) {
    std::lock_guard guard(lock_);
    return values_.count(purpose) != 0;
}

void KeyCache::clearFailures() {
    std::lock_guard guard(lock_);
    failures_.clear();
    // The user's retry: whichever thread comes first may ask the store again.
    loadedOffMainThread_ = false;
}

} // namespace tolvane
