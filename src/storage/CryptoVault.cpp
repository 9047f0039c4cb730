#include "storage/CryptoVault.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/crypto.h>

#include "base/Text.h"
#include "platform/SecretStore.h"
#include "storage/AesGcm.h"
#include "storage/CryptoError.h"
#include "storage/KeyCache.h"
#include "storage/StorageError.h"

namespace tolvane {

CryptoVault::CryptoVault(std::string service, std::shared_ptr<SecretStore> secretStore,
                         std::optional<std::map<KeyPurpose, SymmetricKey>> ephemeralKeys)
    : service_(std::move(service)), ephemeralKeys_(std::move(ephemeralKeys)),
      keyCache_(std::make_shared<KeyCache>()), secretStore_(std::move(secretStore)) {}

CryptoVault CryptoVault::keychainBacked(std::shared_ptr<SecretStore> secretStore, std::string service) {
    if (!secretStore)
        throw std::invalid_argument("A keychain-backed vault needs a secret store.");
    return CryptoVault(std::move(service), std::move(secretStore), std::nullopt);
}

CryptoVault CryptoVault::inMemory() {
    std::map<KeyPurpose, SymmetricKey> keys;
    for (auto purpose : allCases<KeyPurpose>())
        keys.emplace(purpose, aesgcm::randomKey());
    return CryptoVault(std::string(defaultService), nullptr, std::move(keys));
}

SymmetricKey CryptoVault::key(KeyPurpose purpose) const {
    if (ephemeralKeys_) {
        if (auto it = ephemeralKeys_->find(purpose); it != ephemeralKeys_->end())
            return it->second;
    }
    if (!secretStore_)
        throw CryptoError(CryptoError::Kind::libraryFailure); // not reachable by construction
    return keyCache_->key(purpose, service_, *secretStore_);
}

Bytes CryptoVault::seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose) const {
    auto k = key(purpose);
    auto blob = aesgcm::seal(k, plaintext);
    OPENSSL_cleanse(k.data(), k.size());
    return blob;
}

Bytes CryptoVault::open(std::span<const std::uint8_t> blob, KeyPurpose purpose) const {
    auto k = key(purpose);
    struct Wipe {
        SymmetricKey& key;
        ~Wipe() { OPENSSL_cleanse(key.data(), key.size()); }
    } wipe{k};
    return aesgcm::open(k, blob);
}

std::string CryptoVault::openText(std::span<const std::uint8_t> blob, KeyPurpose purpose) const {
    auto plaintext = open(blob, purpose);
    std::string text(plaintext.begin(), plaintext.end());
    if (!text::isValidUtf8(text))
        throw StorageError::fileReadCorrupt();
    return text;
}

SymmetricKey CryptoVault::loadOrCreateKey(SecretStore& secretStore, KeyPurpose purpose,
                                          const std::string& service) {
    const std::string account = rawString(purpose);
    auto found = secretStore.find(service, account);

    if (found.status == SecretStatus::itemNotFound) {
        auto key = aesgcm::randomKey();
        std::vector<std::uint8_t> data(key.begin(), key.end());
        const auto status = secretStore.add(service, account, data);
        OPENSSL_cleanse(data.data(), data.size());
        if (status != SecretStatus::success)
            throw KeychainError(status);
        return key;
    }

    if (found.status == SecretStatus::success && found.data) {
        // Anything but 32 bytes is not our key: refuse it rather than read past its end or
        // seal with a short key, and leave the item alone (it may be the only copy of a key).
        if (found.data->size() != SymmetricKey{}.size())
            throw CryptoError(CryptoError::Kind::incorrectKeySize);
        SymmetricKey key{};
        std::copy(found.data->begin(), found.data->end(), key.begin());
        OPENSSL_cleanse(found.data->data(), found.data->size());
        return key;
    }

    throw KeychainError(found.status);
}

} // namespace tolvane
