#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/Capability.h"

namespace tolvane {

// Status codes of secret-store calls. The numbers are the keychain's, because the
// callers' rules are written in them (only "not found" may create a key; a cancelled
// or failed authentication is remembered and not retried automatically).
namespace SecretStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t userCanceled = -128;
inline constexpr std::int32_t notAvailable = -25291; // no secret store answers at all
inline constexpr std::int32_t authFailed = -25293;   // the store is locked and was not unlocked
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t timedOut = -25320; // our own: the store did not answer in time
inline constexpr std::int32_t ioError = -36;     // the backing file or bus failed otherwise
} // namespace SecretStatus

// A failed secret-store call. Its message is our sentence for the status when we
// have one, else "Keychain error " and the status.
class KeychainError : public Error {
public:
    explicit KeychainError(std::int32_t status);
    std::int32_t status() const { return status_; }
    static std::string messageFor(std::int32_t status);

private:
    std::int32_t status_;
};

struct SecretLookup {
    std::int32_t status = SecretStatus::itemNotFound;
    // Present only with success. An item that exists but holds no data is success without bytes.
    std::optional<std::vector<std::uint8_t>> data;
};

// Generic-password items addressed by service and account.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual Capability probe() = 0;
    virtual SecretLookup find(const std::string& service, const std::string& account) = 0;
    // Fails with duplicateItem when the item exists; never overwrites.
    virtual std::int32_t add(const std::string& service, const std::string& account,
                             const std::vector<std::uint8_t>& data) = 0;
    // Fails with itemNotFound when the item does not exist.
    virtual std::int32_t update(const std::string& service, const std::string& account,
                                const std::vector<std::uint8_t>& data) = 0;
    // itemNotFound when there was nothing to delete.
    virtual std::int32_t remove(const std::string& service, const std::string& account) = 0;
};

} // namespace tolvane
