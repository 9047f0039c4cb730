#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>
#include <qcoro/qcorotask.h>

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
    // The name a vault's creation lock file takes in the data folder it serves.
    static constexpr std::string_view creationLockFileName = "keys.lock";

    // Keys live in `secretStore` under `service` (tests give their own service so they
    // never meet a real key). Touches nothing until a key is first needed.
    //
    // `creationLockFile` (normally `creationLockFileName` in the data folder, which must
    // exist by the first key use) is flock-ed while a missing key is made, so two processes
    // starting at once cannot both make one and seal under the loser. Without it, key
    // creation is serialised within this process only.
    static CryptoVault keychainBacked(std::shared_ptr<SecretStore> secretStore,
                                      std::string service = std::string(defaultService),
                                      std::optional<std::filesystem::path> creationLockFile = std::nullopt);
    // Fresh random keys for every purpose; never touches a secret store.
    static CryptoVault inMemory();

    const std::string& service() const { return service_; }
    bool isInMemory() const { return ephemeralKeys_.has_value(); }
    KeyCache& keyCache() const { return *keyCache_; }
    const std::optional<std::filesystem::path>& creationLockFile() const { return creationLockFile_; }

    // Loads (or, where the store truly has none, creates) the key of every purpose that
    // seals anything, on a worker thread, because a first use may wait on an unlock prompt
    // for as long as the user takes. Start-up awaits it before the first dictation so no
    // later seal or open on the event loop reaches the secret store. A failure is thrown to
    // the awaiter, and a cancelled or failed unlock stays remembered as for any other use.
    // Returns at once for an in-memory vault.
    // `askAgain`: purposes refused before are asked again (the retry of a held recording).
    QCoro::Task<void> warmUp(bool askAgain = false) const;
    // Whether every key that seals anything is at hand, so no seal or open asks the store.
    bool holdsEveryKey() const;
    // Whether the purpose's key is at hand, so sealing with it asks nobody.
    bool holdsKey(KeyPurpose purpose) const;

    // The purpose's key: the ephemeral one, or the key cache's (which may ask the secret
    // store and throws its KeychainError, or CryptoError for a stored key of the wrong size).
    SymmetricKey key(KeyPurpose purpose, bool askAgain = false) const;

    // nonce ‖ ciphertext ‖ tag, always plaintext length + 28 bytes.
    Bytes seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose) const;
    Bytes seal(std::string_view plaintext, KeyPurpose purpose) const {
        return seal(asBytes(plaintext), purpose);
    }
    Bytes open(std::span<const std::uint8_t> blob, KeyPurpose purpose) const;
    // The same, bound to `associatedData`: a blob opens only beside the data it was sealed with.
    Bytes seal(std::span<const std::uint8_t> plaintext, KeyPurpose purpose,
               std::span<const std::uint8_t> associatedData) const;
    Bytes open(std::span<const std::uint8_t> blob, KeyPurpose purpose,
               std::span<const std::uint8_t> associatedData) const;
    // open, then the plaintext as UTF-8; anything else is StorageError::fileReadCorrupt.
    std::string openText(std::span<const std::uint8_t> blob, KeyPurpose purpose) const;

    // Reads the purpose's item, creating it only when the store reports it missing, and
    // then only under the creation lock (this process's, and `creationLockFile`'s flock when
    // given) after asking the store again. An add answered "duplicate" lost a race to another
    // process: the item is read back rather than failing. Throws KeychainError with the
    // store's status, or CryptoError::incorrectKeySize for an item that is not exactly 32
    // bytes (such an item is left as it is). Called by the key cache with its lock held; it
    // never calls back into the cache.
    static SymmetricKey
    loadOrCreateKey(SecretStore& secretStore, KeyPurpose purpose, const std::string& service,
                    const std::optional<std::filesystem::path>& creationLockFile = std::nullopt);

private:
    CryptoVault(std::string service, std::shared_ptr<SecretStore> secretStore,
                std::optional<std::map<KeyPurpose, SymmetricKey>> ephemeralKeys,
                std::optional<std::filesystem::path> creationLockFile);

    std::string service_;
    std::optional<std::filesystem::path> creationLockFile_;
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
