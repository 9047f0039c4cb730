#include "storage/CryptoVault.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QtConcurrent/QtConcurrentRun>

#include "storage/StoreWorkers.h"
#include <openssl/crypto.h>
#include <qcoro/qcorofuture.h>

#include "base/Text.h"
#include "platform/SecretStore.h"
#include "storage/AesGcm.h"
#include "storage/CryptoError.h"
#include "storage/KeyCache.h"
#include "storage/StorageError.h"

namespace tolvane {

namespace {

// Held while a missing key is made. The process-wide mutex covers vaults that share no key
// cache; the flock covers other processes (and is released by close, also when we crash).
class CreationLock {
public:
    explicit CreationLock(const std::optional<std::filesystem::path>& file) : guard_(processLock()) {
        if (!file)
            return;
        fd_ = ::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            throw KeychainError(SecretStatus::ioError);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw KeychainError(SecretStatus::ioError);
            }
        }
    }
    ~CreationLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;

private:
    static std::mutex& processLock() {
        static std::mutex lock;
        return lock;
    }

    std::unique_lock<std::mutex> guard_;
    int fd_ = -1;
};

// The session purpose seals nothing, so its item is never made.
constexpr std::array sealingPurposes{CryptoVault::KeyPurpose::transcript,
                                     CryptoVault::KeyPurpose::recoveryAudio};

// Success with exactly 32 bytes is a key; anything else is the error it stands for.
SymmetricKey keyFrom(SecretLookup& found) {
    if (found.status != SecretStatus::success || !found.data)
        throw KeychainError(found.status);
    // Anything but 32 bytes is not our key: refuse it rather than read past its end or
    // seal with a short key, and leave the item alone (it may be the only copy of a key).
    if (found.data->size() != SymmetricKey{}.size())
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    SymmetricKey key{};
    std::copy(found.data->begin(), found.data->end(), key.begin());
    OPENSSL_cleanse(found.data->data(), found.data->size());
    return key;
}

// Takes the vault by value: the coroutine outlives the statement that started it.
QCoro::Task<void> warmUpKeys(CryptoVault vault, bool askAgain) {
    if (vault.isInMemory())
        co_return;
    auto loaded = QtConcurrent::run(storeWorkers(), [vault, askAgain]() -> std::exception_ptr {
        const StoreWork work("a wait for the keyring to give the store's keys");
        // The first refusal ends the warm-up: asking for the next purpose would prompt again.
        try {
            for (auto purpose : sealingPurposes) {
                auto key = vault.key(purpose, askAgain);
                OPENSSL_cleanse(key.data(), key.size());
            }
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    if (auto error = co_await loaded)
        std::rethrow_exception(error);
}

} // namespace

CryptoVault::CryptoVault(std::string service, std::shared_ptr<SecretStore> secretStore,
                         std::optional<std::map<KeyPurpose, SymmetricKey>> ephemeralKeys,
                         std::optional<std::filesystem::path> creationLockFile)
    : service_(std::move(service)), creationLockFile_(std::move(creationLockFile)),
      ephemeralKeys_(std::move(ephemeralKeys)), keyCache_(std::make_shared<KeyCache>()),
      secretStore_(std::move(secretStore)) {}

CryptoVault CryptoVault::keychainBacked(std::shared_ptr<SecretStore> secretStore, std::string service,
                                        std::optional<std::filesystem::path> creationLockFile) {
    if (!secretStore)
        throw std::invalid_argument("A keychain-backed vault needs a secret store.");
    return CryptoVault(std::move(service), std::move(secretStore), std::nullopt, std::move(creationLockFile));
}

CryptoVault CryptoVault::inMemory() {
    std::map<KeyPurpose, SymmetricKey> keys;
    for (auto purpose : allCases<KeyPurpose>())
        keys.emplace(purpose, aesgcm::randomKey());
    return CryptoVault(std::string(defaultService), nullptr, std::move(keys), std::nullopt);
}

QCoro::Task<void> CryptoVault::warmUp(bool askAgain) const {
    return warmUpKeys(*this, askAgain);
}

bool CryptoVault::holdsEveryKey() const {
    if (ephemeralKeys_)
        return true;
    return std::all_of(sealingPurposes.begin(), sealingPurposes.end(),
                       [this](KeyPurpose purpose) { return keyCache_->holds(purpose); });
}

bool CryptoVault::holdsKey(KeyPurpose purpose) const {
    return ephemeralKeys_ ? ephemeralKeys_->count(purpose) != 0 : keyCache_->holds(purpose);
}

SymmetricKey CryptoVault::key(KeyPurpose purpose, bool askAgain) const {
    if (ephemeralKeys_) {
        if (auto it = ephemeralKeys_->find(purpose); it != ephemeralKeys_->end())
            return it->second;
    }
    if (!secretStore_)
        throw CryptoError(CryptoError::Kind::libraryFailure); // not reachable by construction
    return keyCache_->key(purpose, service_, *secretStore_, creationLockFile_, askAgain);
}

Bytes CryptoVault::seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose) const {
    return seal(plaintext, purpose, {});
}

Bytes CryptoVault::open(std::span<const std::uint8_t> blob, KeyPurpose purpose) const {
    return open(blob, purpose, {});
}

namespace {
// A key's copy for one operation, wiped from memory as soon as the operation is done.
struct WipedAfterUse {
    SymmetricKey key;
    ~WipedAfterUse() { OPENSSL_cleanse(key.data(), key.size()); }
};
} // namespace

Bytes CryptoVault::seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose,
                        std::span<const std::uint8_t> associatedData) const {
    WipedAfterUse k{key(purpose)};
    return aesgcm::seal(k.key, plaintext, associatedData);
}

Bytes CryptoVault::open(std::span<const std::uint8_t> blob, KeyPurpose purpose,
                        std::span<const std::uint8_t> associatedData) const {
    WipedAfterUse k{key(purpose)};
    return aesgcm::open(k.key, blob, associatedData);
}

std::string CryptoVault::openText(std::span<const std::uint8_t> blob, KeyPurpose purpose) const {
    auto plaintext = open(blob, purpose);
    std::string text(plaintext.begin(), plaintext.end());
    if (!text::isValidUtf8(text))
        throw StorageError::fileReadCorrupt();
    return text;
}

SymmetricKey CryptoVault::loadOrCreateKey(SecretStore& secretStore, KeyPurpose purpose,
                                          const std::string& service,
                                          const std::optional<std::filesystem::path>& creationLockFile) {
    const std::string account = rawString(purpose);
    auto found = secretStore.find(service, account);
    if (found.status != SecretStatus::itemNotFound)
        return keyFrom(found);

    // Only "not found" may lead to a new key, and only after asking again under the lock:
    // another process may have made the key since, and sealing under a second key would
    // leave one of them unable to open what it wrote.
    CreationLock lock(creationLockFile);
    found = secretStore.find(service, account);
    if (found.status != SecretStatus::itemNotFound)
        return keyFrom(found);

    auto key = aesgcm::randomKey();
    std::vector<std::uint8_t> data(key.begin(), key.end());
    const auto status = secretStore.add(service, account, data);
    OPENSSL_cleanse(data.data(), data.size());
    if (status == SecretStatus::success)
        return key;
    OPENSSL_cleanse(key.data(), key.size());
    if (status == SecretStatus::duplicateItem) {
        // Someone without our lock (an older build, another program) got there first: theirs stands.
        found = secretStore.find(service, account);
        if (found.status != SecretStatus::itemNotFound)
            return keyFrom(found);
    }
    throw KeychainError(status);
}

} // namespace tolvane
