/*
 * Turns a secret-store status number into an exception whose text is settled at construction,
 * while the number stays readable for callers that decide by it.
 */
#include "platform/SecretStore.h"

namespace tolvane {

// The base class is built before status_, so messageFor is static and works from the parameter.
KeychainError::KeychainError(std::int32_t status) : Error(messageFor(status)), status_(status) {}

std::string KeychainError::messageFor(std::int32_t status) {
    switch (status) {
    case SecretStatus::userCanceled:
        return "The request to unlock the secret store was canceled.";
    case SecretStatus::notAvailable:
        return "No secret store is available. Start a Secret Service such as GNOME Keyring or KWallet.";
    case SecretStatus::authFailed:
        return "The secret store is locked and could not be unlocked.";
    case SecretStatus::duplicateItem:
        return "The item already exists in the secret store.";
    case SecretStatus::itemNotFound:
        return "The item could not be found in the secret store.";
    case SecretStatus::timedOut:
        return "The secret store did not answer in time.";
    case SecretStatus::ioError:
        return "The secret store could not read or write a stored secret safely.";
    // A status without a sentence of its own lands here, success included: 0 gives "Keychain error
    // 0".
    default:
        return "Keychain error " + std::to_string(status);
    }
}

} // namespace tolvane
