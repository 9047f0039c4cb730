/*
 * Holds the fixed wording of the account and library actions, and turns a caught exception into a
 * sentence that can be shown. Some constants are whole sentences; others are pieces that carry
 * their own joining space or colon, to be set around a name or a reason. All are pointers to
 * string literals, so they stay valid for the whole run, but joining two of them with + needs a
 * std::string on one side.
 */
#pragma once

#include <exception>
#include <string>

#include "base/Error.h"

namespace tolvane::accountNotices {

// The sentences the account and library actions show; the tests hold the model to them.
inline constexpr const char* signedIn = "Tolvane is signed in.";
inline constexpr const char* codeCooldown = "Please wait before requesting another sign-in code.";
// Leaves open whether the address already had an account, as the reset notice does; firmer wording
// would tell anyone who types an address whether it is registered.
inline constexpr const char* confirmationSent =
    "Check your email for a confirmation link, then sign in. If an account already used that "
    "address, the email will say so.";
inline constexpr const char* resetSent =
    "If that address has a Tolvane account, a reset link is on its way. Open it to choose a new "
    "password, then sign in here.";
// The leading space lets this follow a name directly.
inline constexpr const char* notEnabledSuffix = " sign-in is not offered by this copy of Tolvane.";
inline constexpr const char* couldNotOpenSuffix = " sign-in could not open.";

inline constexpr const char* purgeFailed =
    "Sign-out was stopped because encrypted recovery audio could not be purged.";
inline constexpr const char* exportFailedPrefix = "Account data could not be exported: ";
inline constexpr const char* exportSaved =
    "Your cloud account export was saved. Local dictation history remains on this computer.";
inline constexpr const char* exportFileName = "Tolvane-account-export.json";
// Starts in lower case because it reads on after the colon of `exportFailedPrefix`.
inline constexpr const char* noSaveDialog = "this desktop offers no way to choose where to save it.";
inline constexpr const char* deletionFailedPrefix = "Account deletion failed: ";
inline constexpr const char* deleted =
    "Your cloud account and subscription were deleted. Local history remains encrypted on this computer.";
inline constexpr const char* deletedUnlinkPendingPrefix =
    "Your cloud account and subscription were deleted, but its synced library could not be removed "
    "from this computer yet: ";
// The reason goes between prefix and suffix and must bring its own full stop, as this starts a new
// sentence.
inline constexpr const char* deletedUnlinkPendingSuffix =
    " Tolvane will try again before the library syncs. Local history remains encrypted on this computer.";

inline constexpr const char* retryPrepareFailed =
    "Those library changes could not be prepared for another sync attempt.";
inline constexpr const char* keepLocalFailed = "Those library changes could not be kept local safely.";
inline constexpr const char* unlinkFailed = "The previous account link could not be removed safely.";
inline constexpr const char* previousLibraryRemoved =
    "The previous account's synced library was removed from this computer. Local dictation history "
    "was not changed.";
inline constexpr const char* deletedAccountLibraryPending =
    "The deleted account's synced library could not be removed from this computer yet, so the "
    "library was not synced.";
inline constexpr const char* conflictResolutionName = "Library conflict resolution";
inline constexpr const char* accountDeletionName = "Account deletion";

// The sentence of any failure, ours or not.
inline std::string errorText(const std::exception_ptr& error) {
    // The pointer must not be null: rethrowing a null exception_ptr is undefined behaviour.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return userMessageOf(failure);
    } catch (...) {
        // Reached by thrown values not derived from std::exception, such as an int.
        return "An unexpected error occurred.";
    }
}

} // namespace tolvane::accountNotices
