/*
 * Signs the account out, exports its data and deletes it, each as a coroutine that reports its
 * result through the startup issue text. The model may be destroyed while one waits, so shared
 * clients are copied into locals beforehand and `self` is checked after each wait, before a member
 * is touched. Sign-out and deletion end in the same signed-out state, assigned field by field.
 * Deletion also unlinks the synced library; if that fails, a flag in the preferences carries the
 * work over to a later retry.
 */
#include "app/AppModel.h"

#include <QString>

#include "app/AccountNotices.h"
#include "app/AppPreferences.h"
#include "base/Log.h"
#include "base/PrivateFile.h"
#include "cloud/BrokerClient.h"
#include "cloud/SupabaseAuthClient.h"
#include "dictation/DictationController.h"
#include "model/WendralError.h"
#include "platform/SaveFileChooser.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("account");
    return log;
}

// Writes the whole file or nothing, readable by the user alone from the first byte: an export
// holds the account's dictionary, snippets and writing profiles. The old file, if any, stays
// until the new one is complete.
std::optional<std::string> writeAtomically(const std::filesystem::path& path, const QByteArray& bytes) {
    // The view borrows the bytes without a copy, so `bytes` must live until the call returns. An
    // empty result means the file was written; otherwise it holds the text of the problem.
    return privatefile::writeAtomically(
        path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace

QCoro::Task<void> AppModel::signOut() {
    QPointer<AppModel> self(this);
    // The local copy keeps the client alive through the second wait, even if the model that owns
    // `auth_` is gone by then.
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    // Ends a live dictation and deletes every encrypted recording first: audio of this account
    // must not outlive its sign-out.
    const bool purged = co_await dictation_->interruptions().prepareForSignOut();
    if (!self)
        co_return;
    // A failed purge stops here, before the session is touched: the account stays signed in and
    // the user can try again.
    if (!purged) {
        setStartupIssue(std::string(accountNotices::purgeFailed));
        co_return;
    }
    // A sign-in still waiting for the browser would otherwise sign the user straight back in.
    cancelBrowserSignIn();
    const SupabaseAuthClient::SignOutOutcome outcome = co_await auth->signOut();
    if (!self)
        co_return;
    accountRestoreFailure_.reset();
    assign(Field::accountState, accountState_, CustomerAccountState::signedOut());
    supersedeLibrarySync();
    assign(Field::librarySyncState, librarySyncState_, LibrarySyncState::signedOut());
    assign(Field::librarySyncConflicts, librarySyncConflicts_, std::vector<LibrarySyncConflict>{});
    // An item that could not be deleted does not undo the sign-out: the state above is already
    // signed out, and the message only tells the user what was left behind.
    if (outcome.undeletedItemMessage)
        setStartupIssue(*outcome.undeletedItemMessage);
    refreshAvailability();
}

QCoro::Task<void> AppModel::exportAccountData() {
    QPointer<AppModel> self(this);
    std::shared_ptr<BrokerClient> broker = broker_;
    std::shared_ptr<SaveFileChooser> chooser = services_.saveFileChooser;
    QByteArray bytes;
    // The error is carried out of the handler because reporting it needs the model, and `self` is
    // checked only after the try block.
    std::exception_ptr failure;
    try {
        bytes = co_await broker->accountExport();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setStartupIssue(accountNotices::exportFailedPrefix + accountNotices::errorText(failure));
        co_return;
    }
    if (!chooser) {
        setStartupIssue(std::string(accountNotices::exportFailedPrefix) + accountNotices::noSaveDialog);
        co_return;
    }
    SaveFileChooser::Request request{accountNotices::exportFileName, "application/json"};
    const std::optional<std::filesystem::path> path = co_await chooser->chooseSavePath(std::move(request));
    // A dismissed dialog gives no path or an empty one. That is the user's choice, so it ends
    // without a message and the downloaded bytes are dropped.
    if (!self || !path || path->empty())
        co_return;
    if (const auto problem = writeAtomically(*path, bytes)) {
        setStartupIssue(accountNotices::exportFailedPrefix + *problem);
        co_return;
    }
    setStartupIssue(std::string(accountNotices::exportSaved));
}

QCoro::Task<void> AppModel::deleteAccount() {
    QPointer<AppModel> self(this);
    std::shared_ptr<BrokerClient> broker = broker_;
    std::shared_ptr<SupabaseAuthClient> auth = auth_;
    std::exception_ptr failure;
    // A plain `false` from the service is turned into an exception, so a refusal and a failed
    // request share one path: the message is shown and the local account and library stay as they
    // were.
    try {
        if (!co_await broker->deleteAccount())
            throw WendralError::providerUnavailable(accountNotices::accountDeletionName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setStartupIssue(accountNotices::deletionFailedPrefix + accountNotices::errorText(failure));
        refreshAvailability();
        co_return;
    }

    // The account is gone on the service: nothing of it may be synced or published any more.
    cancelBrowserSignIn();
    supersedeLibrarySync();
    try {
        co_await auth->clearSession();
    } catch (const std::exception& error) {
        // The session is forgotten in this run; the item left behind only fails the next start.
        logger().error("The deleted account's session could not be removed from the secret store: " +
                       userMessageOf(error));
    }
    if (!self)
        co_return;

    // Unlinking may fail without stopping the sign-out below, since the account no longer exists.
    // Success also clears a flag left by an earlier deletion; failure sets it, so that
    // `retryPendingLibraryUnlink` has something to pick up.
    std::optional<std::string> unlinkProblem;
    try {
        store_->library().unlinkLibraryKeepingOwnItems();
        preferences_->setLibraryUnlinkPending(false);
    } catch (const std::exception& error) {
        unlinkProblem = userMessageOf(error);
        preferences_->setLibraryUnlinkPending(true);
        logger().error("The deleted account's library could not be unlinked: " + *unlinkProblem);
    }
    accountRestoreFailure_.reset();
    assign(Field::accountState, accountState_, CustomerAccountState::signedOut());
    assign(Field::librarySyncState, librarySyncState_, LibrarySyncState::signedOut());
    assign(Field::librarySyncConflicts, librarySyncConflicts_, std::vector<LibrarySyncConflict>{});
    if (unlinkProblem)
        setStartupIssue(accountNotices::deletedUnlinkPendingPrefix + *unlinkProblem +
                        accountNotices::deletedUnlinkPendingSuffix);
    else
        setStartupIssue(std::string(accountNotices::deleted));
    refreshAvailability();
}

// Does the unlinking alone and leaves the pending flag as it is: a caller that gets `true` must
// clear the flag itself, as `retryPendingLibraryUnlink` does.
bool AppModel::finishLibraryUnlink(LocalStore& store) {
    try {
        store.library().unlinkLibraryKeepingOwnItems();
    } catch (const std::exception& error) {
        logger().error("The deleted account's library could still not be unlinked: " + userMessageOf(error));
        return false;
    }
    return true;
}

// Returns `true` when nothing is pending or the work is now done. On `false` the flag stays set,
// so the next call tries again.
bool AppModel::retryPendingLibraryUnlink() {
    if (!preferences_->libraryUnlinkPending())
        return true;
    if (!finishLibraryUnlink(*store_))
        return false;
    preferences_->setLibraryUnlinkPending(false);
    return true;
}

} // namespace tolvane
