/*
 * Keeps the library in step with the cloud service, publishes the outcome and settles conflicts
 * and rejected changes. Syncs and conflict resolutions share one generation number and one task
 * slot, so starting either retires the other. After a wait on the network a pass checks that its
 * generation is still current before it touches the model's state. Results go through
 * applyLibrarySyncOutcome, errors through applyLibrarySyncFailure.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <limits>

#include "app/AccountNotices.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "cloud/BrokerClient.h"
#include "cloud/LibrarySyncCoordinator.h"
#include "cloud/SupabaseAuthClient.h"
#include "model/WendralError.h"
#include "storage/LibrarySyncPreparationError.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger log("library-sync");
    return log;
}

// Fits a 64-bit count into the int field without wrapping: -3 becomes 0, and 5,000,000,000 becomes
// the largest int.
int clampedCount(std::int64_t count) {
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

std::string rejectedChangesText(std::int64_t count) {
    return std::to_string(count) + " library change" + (count == 1 ? "" : "s") +
           " needs review before syncing again.";
}

} // namespace

// ---- Starting passes ----

std::int64_t AppModel::supersedeLibrarySync() {
    // The number changes before the cancel, so whatever the old pass does on being cancelled, it
    // already finds itself out of date. The cancel is only a request; the generation check is what
    // keeps a late result from being shown.
    assign(Field::librarySyncGeneration, librarySyncGeneration_, librarySyncGeneration_ + 1);
    if (librarySyncTask_)
        librarySyncTask_->cancel();
    return librarySyncGeneration_;
}

void AppModel::setLibrarySyncState(LibrarySyncState state) {
    assign(Field::librarySyncState, librarySyncState_, std::move(state));
}

void AppModel::keepLibrarySyncTask(TaskHandle::Body body, const char* name) {
    // The serial marks who owns the task slot, apart from the generation, which marks whose result
    // may be shown. removePreviousAccountLibrary raises the generation without starting a task,
    // for instance.
    const std::uint64_t serial = ++librarySyncTaskSerial_;
    QPointer<AppModel> self(this);
    TaskHandle task = TaskHandle::start(
        [self, serial, body](std::stop_token token) {
            return trackLibrarySyncTask(self, serial, body(std::move(token)));
        },
        name);
    // A pass that ended before start() returned has already emptied the slot.
    assignTask(Field::librarySyncTask, librarySyncTask_,
               task.isFinished() ? std::nullopt : std::optional<TaskHandle>(task));
}

// Runs a pass and empties the slot afterwards, but only if no later task has taken it. When task 7
// ends after task 8 was started, the serials differ and the handle of 8 stays.
QCoro::Task<void> AppModel::trackLibrarySyncTask(QPointer<AppModel> self, std::uint64_t serial,
                                                 QCoro::Task<void> body) {
    std::exception_ptr error;
    try {
        co_await std::move(body);
    } catch (...) {
        error = std::current_exception();
    }
    if (self && self->librarySyncTaskSerial_ == serial)
        self->assignTask(Field::librarySyncTask, self->librarySyncTask_, std::nullopt);
    // Rethrown after the tidying, so the task still ends with the error its body raised.
    if (error)
        std::rethrow_exception(error);
}

// The generation is raised before the task is built, so the new pass carries the current number
// from its start. Without an account the pass takes it from the session.
void AppModel::syncLibrary(std::chrono::milliseconds delay, std::optional<Uuid> accountID) {
    const std::int64_t generation = supersedeLibrarySync();
    QPointer<AppModel> self(this);
    keepLibrarySyncTask(
        [self, delay, accountID, generation](std::stop_token token) {
            return performLibrarySync(self, delay, accountID, generation, std::move(token));
        },
        "library sync");
}

QCoro::Task<void> AppModel::performLibrarySync(QPointer<AppModel> self, std::chrono::milliseconds delay,
                                               std::optional<Uuid> accountID, std::int64_t generation,
                                               std::stop_token token) {
    if (!self)
        co_return;
    if (delay > std::chrono::milliseconds(0)) {
        std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
        try {
            co_await sleeps->sleepFor(delay, token);
        } catch (const std::exception&) {
            // Only a stop ends a sleep early; the check below tells.
        }
        // Edits close together collapse into the last one's pass.
        if (!self || token.stop_requested())
            co_return;
    }
    // Local shared_ptrs keep the services alive through the awaits below, even if the model goes
    // away meanwhile.
    std::shared_ptr<SupabaseAuthClient> auth = self->auth_;
    std::shared_ptr<LibrarySyncCoordinator> coordinator = self->librarySync_;

    std::exception_ptr failure;
    if (!accountID) {
        std::optional<UserSession> session;
        try {
            session = co_await auth->validSession(token);
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before the failure is looked at, so an overtaken pass reports neither its
        // session nor its error.
        if (!self || !self->isCurrentLibrarySync(generation))
            co_return;
        if (failure) {
            self->applyLibrarySyncFailure(failure);
            self->refreshLocalData(0, false);
            co_return;
        }
        // No session is a normal answer and not an error: the state becomes signed out, and
        // nothing is logged.
        if (!session) {
            self->setLibrarySyncState(LibrarySyncState::signedOut());
            co_return;
        }
        accountID = session->userID;
    }

    // The library of a deleted account must be gone before anything is linked to another one.
    if (!self->retryPendingLibraryUnlink()) {
        self->setLibrarySyncState(LibrarySyncState::failed(accountNotices::deletedAccountLibraryPending));
        co_return;
    }

    // Shown only once the account is known and no unlink is pending, so the earlier exits don't
    // flash a sync that never began.
    self->setLibrarySyncState(LibrarySyncState::syncing());
    std::optional<LibrarySyncOutcome> outcome;
    try {
        outcome = co_await coordinator->sync(*accountID, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isCurrentLibrarySync(generation))
        co_return;
    if (failure) {
        // A requested stop is not a failure to show. A cancellation error without such a request
        // still counts as one and is reported below.
        if (token.stop_requested() && isCancellation(failure))
            co_return;
        self->applyLibrarySyncFailure(failure);
        self->refreshLocalData(0, false);
        co_return;
    }
    self->applyLibrarySyncOutcome(*outcome);
    // The sync may have changed the stored library, so the lists are read again afterwards.
    self->refreshLocalData(0, true);
}

// ---- Publication ----

void AppModel::applyLibrarySyncOutcome(const LibrarySyncOutcome& outcome) {
    assign(Field::librarySyncConflicts, librarySyncConflicts_, outcome.conflicts);
    assign(Field::rejectedLibrarySyncCount, rejectedLibrarySyncCount_, clampedCount(outcome.rejectedCount));
    // Only the first notice is shown. An outcome without notices leaves the earlier one standing
    // until the user dismisses it.
    if (!outcome.notices.empty())
        assign(Field::librarySyncNotice, librarySyncNotice_,
               std::optional<std::string>(outcome.notices.front()));
    // One state has to stand for the whole outcome, and what needs the user comes first:
    // conflicts, then rejections, then pending changes, then synced. Two conflicts with three
    // rejections show as needing attention for 2; no conflicts, no rejections and four pending
    // show as waiting with 4.
    if (!outcome.conflicts.empty())
        setLibrarySyncState(
            LibrarySyncState::needsAttention(static_cast<std::int64_t>(outcome.conflicts.size())));
    else if (!outcome.rejectedMessages.empty())
        setLibrarySyncState(LibrarySyncState::failed(outcome.rejectedMessages.front()));
    else if (outcome.rejectedCount <= 0)
        setLibrarySyncState(outcome.pendingCount <= 0
                                ? LibrarySyncState::synced(outcome.syncedAt)
                                : LibrarySyncState::waitingToSync(outcome.pendingCount));
    else
        setLibrarySyncState(LibrarySyncState::failed(rejectedChangesText(outcome.rejectedCount)));
}

// Rethrows to learn the type. A preparation error means the library belongs to another account and
// gets its own state; other errors are logged and shown with the same text. The error must not be
// null.
void AppModel::applyLibrarySyncFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LibrarySyncPreparationError&) {
        setLibrarySyncState(LibrarySyncState::accountMismatch());
        return;
    } catch (...) {
    }
    const std::string text = accountNotices::errorText(error);
    logger().error("The library did not sync: " + text);
    setLibrarySyncState(LibrarySyncState::failed(text));
}

// ---- The card's actions ----

void AppModel::retryRejectedLibraryChanges() {
    settleRejectedLibraryChanges(&LibraryStore::retryRejectedLibraryChanges,
                                 "Rejected library changes could not be queued again: ",
                                 accountNotices::retryPrepareFailed);
}

void AppModel::keepRejectedLibraryChangesLocal() {
    settleRejectedLibraryChanges(&LibraryStore::keepRejectedLibraryChangesLocal,
                                 "Rejected library changes could not be kept local: ", accountNotices::keepLocalFailed);
}

// Both answers to rejected changes settle them in the store, clear the card's count and sync;
// a store that refuses leaves the count shown, so the user can try again.
void AppModel::settleRejectedLibraryChanges(void (LibraryStore::*settle)(), const char* logText,
                                            std::string_view failureNotice) {
    // The store method comes in as a member pointer, which lets retrying and keeping local share
    // these steps. The count and message are cleared only after it has returned without an
    // exception.
    try {
        (store_->library().*settle)();
    } catch (const std::exception& error) {
        logger().error(logText + userMessageOf(error));
        setLibrarySyncState(LibrarySyncState::failed(std::string(failureNotice)));
        return;
    }
    assign(Field::rejectedLibrarySyncCount, rejectedLibrarySyncCount_, 0);
    assign(Field::rejectedLibrarySyncMessage, rejectedLibrarySyncMessage_, std::optional<std::string>());
    syncLibrary();
}

// Raises the same generation as a sync, so a running pass can't publish conflicts from before this
// choice. The conflict is copied into the lambda and again into the coroutine, which outlive the
// caller's reference.
void AppModel::resolveLibrarySyncConflict(const LibrarySyncConflict& conflict,
                                          LibraryConflictResolution resolution) {
    const std::int64_t generation = supersedeLibrarySync();
    setLibrarySyncState(LibrarySyncState::syncing());
    QPointer<AppModel> self(this);
    keepLibrarySyncTask(
        [self, conflict, resolution, generation](std::stop_token token) {
            return performConflictResolution(self, conflict, resolution, generation, std::move(token));
        },
        "library conflict resolution");
}

QCoro::Task<void> AppModel::performConflictResolution(QPointer<AppModel> self, LibrarySyncConflict conflict,
                                                      LibraryConflictResolution resolution,
                                                      std::int64_t generation, std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SupabaseAuthClient> auth = self->auth_;
    std::shared_ptr<BrokerClient> broker = self->broker_;
    std::shared_ptr<LocalStore> store = self->store_;
    std::shared_ptr<LibrarySyncCoordinator> coordinator = self->librarySync_;

    std::exception_ptr failure;
    std::optional<LibrarySyncOutcome> outcome;
    try {
        const std::optional<UserSession> session = co_await auth->validSession(token);
        if (!self || !self->isCurrentLibrarySync(generation))
            co_return;
        if (!session) {
            self->setLibrarySyncState(LibrarySyncState::signedOut());
            co_return;
        }
        const Uuid account = session->userID;
        // Read before the choice is sent, so applyConflictResolution receives the local time as it
        // stood then, not one moved by an edit made during the wait.
        const std::optional<double> localUpdatedAt = store->library().libraryConflictLocalUpdatedAt(conflict);
        // Once sent, the choice is the service's to apply: a newer pass does not take it back,
        // it only keeps this one's result from being shown.
        const LibraryConflictResolutionResponse response =
            co_await broker->resolveConflict(conflict.id, resolution, account);
        if (!self || !self->isCurrentLibrarySync(generation))
            co_return;
        // Thrown into this function's own catch, so a refusal by the service takes the same path
        // as a failed call.
        if (!response.resolved)
            throw WendralError::providerUnavailable(accountNotices::conflictResolutionName);
        store->library().applyConflictResolution(response, conflict, localUpdatedAt);
        // Follows in the same task under the same generation, so the state stays at syncing until
        // the library has been exchanged again.
        outcome = co_await coordinator->sync(account, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Needed again after the checks inside the try: the sync has waited since then, and an
    // exception skips the later ones.
    if (!self || !self->isCurrentLibrarySync(generation))
        co_return;
    if (failure) {
        if (token.stop_requested() && isCancellation(failure))
            co_return;
        self->applyLibrarySyncFailure(failure);
        co_return;
    }
    self->applyLibrarySyncOutcome(*outcome);
    self->refreshLocalData(0, true);
}

void AppModel::removePreviousAccountLibrary() {
    // Retires a running pass first, so it can't publish the old account's conflicts after they are
    // cleared below. If the removal fails, the fields keep their values and only the state
    // changes.
    supersedeLibrarySync();
    try {
        store_->library().removeSyncedLibrary();
    } catch (const std::exception& error) {
        logger().error("The previous account's library could not be removed: " + userMessageOf(error));
        setLibrarySyncState(LibrarySyncState::failed(accountNotices::unlinkFailed));
        return;
    }
    assign(Field::librarySyncConflicts, librarySyncConflicts_, std::vector<LibrarySyncConflict>{});
    assign(Field::rejectedLibrarySyncCount, rejectedLibrarySyncCount_, 0);
    setLibrarySyncState(LibrarySyncState::idle());
    refreshLocalData(0, true);
    // Starts the next pass one second later. It looks up the session anew, so it links to
    // whichever account is signed in by then.
    syncLibrary(std::chrono::seconds(1));
    setStartupIssue(std::string(accountNotices::previousLibraryRemoved));
}

void AppModel::dismissLibrarySyncNotice() {
    assign(Field::librarySyncNotice, librarySyncNotice_, std::optional<std::string>());
}

} // namespace tolvane
