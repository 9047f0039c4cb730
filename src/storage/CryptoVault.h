#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>

#include "base/Enum.h"
#include "storage/Bytes.h"
#include "storage/SymmetricKey.h"

namespace tolvane {

class KeyCache;
class SecretStore;

// Seals what the user said or wrote before it reaches the database, with AES-256-GCM under
// one key per purpose. A keychain-backed vault keeps each key as a secret-store item made on
// first use and never replaced; an in-memory vault holds three random keys that die with
// the process. A plain value: copies share one key cache, so a purpose reaches the secret
// store at most once per process however many copies ask.
class CryptoVault {
public:
    enum class KeyPurpose {
        transcript,    // every sealed column except recovery audio
        recoveryAudio, // the audio of unfinished dictations
        session,       // nothing is sealed with it; only the in-memory vault has one
    };
    BOOST_DESCRIBE_NESTED_ENUM(KeyPurpose, transcript, recoveryAudio, session)

    static constexpr std::string_view defaultService = "com.orvesta.wendral.keys";

    // Keys live in `secretStore` under `service` (tests give their own service so they
    // never meet a real key). Touches nothing until a key is first needed.
    static CryptoVault keychainBacked(std::shared_ptr<SecretStore> secretStore,
                                      std::string service = std::string(defaultService));
    // Fresh random keys for every purpose; never touches a secret store.
    static CryptoVault inMemory();

    const std::string& service() const { return service_; }
    bool isInMemory() const { return ephemeralKeys_.has_value(); }
    KeyCache& keyCache() const { return *keyCache_; }

    // The purpose's key: the ephemeral one, or the key cache's (which may ask the secret
    // store and throws its KeychainError, or CryptoError for a stored key of the wrong size).
    SymmetricKey key(KeyPurpose purpose) const;

    // nonce ‖ ciphertext ‖ tag, always plaintext length + 28 bytes.
    Bytes seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose) const;
    Bytes seal(std::string_view plaintext, KeyPurpose purpose) const {
        return seal(asBytes(plaintext), purpose);
    }
    Bytes open(std::span<const std::uint8_t> blob, KeyPurpose purpose) const;
    // open, then the plaintext as UTF-8; anything else is StorageError::fileReadCorrupt.
    std::string openText(std::span<const std::uint8_t> blob, KeyPurpose purpose) const;

    // Reads the purpose's item, creating it only when the store reports it missing.
    // Throws KeychainError with the store's status, or CryptoError::incorrectKeySize for an
    // item that is not exactly 32 bytes (such an item is left as it is). Called by the key
    // cache with its lock held; it never calls back into the cache.
    static SymmetricKey loadOrCreateKey(SecretStore& secretStore, KeyPurpose purpose,
                                        const std::string& service);

private:
    CryptoVault(std::string service, std::shared_ptr<SecretStore> secretStore,
                std::optional<std::map<KeyPurpose, SymmetricKey>> ephemeralKeys);

    std::string service_;
    std::optional<std::map<KeyPurpose, SymmetricKey>> ephemeralKeys_;
    std::shared_ptr<KeyCache> keyCache_;
    std::shared_ptr<SecretStore> secretStore_;
};

template <> struct EnumRawValues<CryptoVault::KeyPurpose> {
    static constexpr std::array<std::pair<CryptoVault::KeyPurpose, std::string_view>, 3> values{{
        {CryptoVault::KeyPurpose::transcript, "transcript-v1"},
        {CryptoVault::KeyPurpose::recoveryAudio, "recovery-audio-v1"},
        {CryptoVault::KeyPurpose::session, "session-v1"},
    }};
};

} // namespace tolvane
