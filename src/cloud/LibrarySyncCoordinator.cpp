/*
 * Brings the local library and the broker into step: pending changes are pushed, then a snapshot
 * is pulled and written over the store. sync() keeps passes from overlapping by stopping the
 * previous one and waiting for its end before it enters pass(). There recordBatch() files the
 * broker's answers to each batch, and applySnapshot() writes the pulled rows and conflicts and
 * reads the outcome back from the store. After each wait for the broker the linked account is
 * checked again before anything is written.
 */
#include "cloud/LibrarySyncCoordinator.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "base/async/Cancellation.h"
#include "model/LibraryMutationResult.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

using StopCallback = std::stop_callback<std::function<void()>>;

// Outside the coroutine frame: a caller's stop stops the pass.
std::unique_ptr<StopCallback> forwardStop(const std::stop_token& from, std::shared_ptr<std::stop_source> to) {
    // If `from` has already stopped, the callback runs during construction and the pass begins
    // stopped.
    return std::make_unique<StopCallback>(from, std::function<void()>([to] { to->request_stop(); }));
}

// The store may have been unlinked, or linked anew, while the pass waited for the broker;
// writing the broker's answers then would put one account's library into another's.
void ensureStillLinked(LocalStore& store, const Uuid& accountID) {
    if (store.profiles().preferenceUUID(LibraryStore::libraryAccountPreference) != accountID)
        throw CancellationError();
}

std::vector<std::string> distinctSorted(std::vector<std::string> texts) {
    // std::unique removes only neighbouring duplicates, so sorting has to come first: {b, a, b}
    // becomes {a, b, b}, then {a, b}.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// Seals the whole conflict and, when the broker sent its current row, that row separately. A
// conflict answering a push brings the local change's time; one from a snapshot has none.
void recordConflict(LibraryStore& library, const LibrarySyncConflict& conflict,
                    std::optional<double> localUpdatedAt) {
    const Bytes sealed = library.sealLibraryConflict(conflict);
    const std::optional<Bytes> sealedCurrent =
        conflict.current ? library.sealWritingProfilePayload(*conflict.current) : std::nullopt;
    library.recordLibraryConflict(conflict, localUpdatedAt, sealed, sealedCurrent);
}

// The broker's answers to one batch; true when any of them moved an item on.
bool recordBatch(LibraryStore& library, const std::vector<PreparedLibraryMutation>& batch,
                 const LibraryMutationBatchResponse& response, std::vector<std::string>& messages) {
    // The map points into `batch`, which stays unchanged for as long as the map is used.
    std::map<Uuid, const PreparedLibraryMutation*> byID;
    for (const auto& prepared : batch)
        byID[prepared.mutation.mutationID] = &prepared;
    bool handled = false;
    for (const auto& result : response.results) {
        auto it = byID.find(result.mutationID);
        // An answer to a mutation that was not in this batch is ignored and does not count as
        // progress.
        if (it == byID.end())
            continue;
        const PreparedLibraryMutation& prepared = *it->second;
        switch (result.status) {
        case LibraryMutationStatus::applied:
            // Without a row there is nothing to acknowledge the change with, so it is not counted
            // as handled. If a whole batch is answered that way, the result is false and pass()
            // stops pushing.
            if (result.row) {
                const auto sealed = library.sealWritingProfilePayload(*result.row);
                library.acknowledgeLibraryMutation(prepared, *result.row, sealed);
                handled = true;
            }
            break;
        case LibraryMutationStatus::conflict:
            if (result.conflict) {
                recordConflict(library, *result.conflict, prepared.localUpdatedAt);
                handled = true;
            }
            break;
        case LibraryMutationStatus::rejected: {
            // The text is stored with the mutation and also returned to the pass, so the user sees
            // it in this outcome.
            const std::string message = result.error.value_or(LibrarySyncCoordinator::rejectedWithoutText);
            library.markLibraryMutationRejected(message, prepared);
            messages.push_back(message);
            handled = true;
            break;
        }
        }
    }
    return handled;
}

// The words bring their own leading space: 1 with " shared library item" gives "1 shared library
// item".
std::string countedText(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

} // namespace

LibrarySyncCoordinator::LibrarySyncCoordinator(std::shared_ptr<BrokerClient> broker,
                                               std::shared_ptr<LocalStore> store)
    : broker_(std::move(broker)), store_(std::move(store)) {}

QCoro::Task<LibrarySyncOutcome> LibrarySyncCoordinator::sync(Uuid accountID, std::stop_token stop) {
    std::optional<Running> previous = running_;
    Running mine{std::make_shared<std::stop_source>(), Resolution<void>()};
    // Replaced before the first wait, so a third call finds this pass as its predecessor.
    // Overlapping calls thus form a chain, each waiting for the one before it. A finished pass
    // stays here, with `ended` already resolved.
    running_ = mine;
    std::unique_ptr<StopCallback> onStop = forwardStop(stop, mine.stop);
    // Resolves on every way out, exceptions included; otherwise the next sync() would wait
    // forever.
    struct End {
        Resolution<void> ended;
        ~End() { ended.resolve(); }
    } end{mine.ended};
    if (previous) {
        previous->stop->request_stop();
        try {
            co_await previous->ended.value();
        } catch (...) {
            // How the overtaken pass ended is its caller's business.
        }
    }
    // pass() is static and gets its own shared pointers, so it uses no member of the coordinator
    // while suspended.
    co_return co_await pass(broker_, store_, accountID, mine.stop->get_token());
}

QCoro::Task<LibrarySyncOutcome> LibrarySyncCoordinator::pass(std::shared_ptr<BrokerClient> broker,
                                                             std::shared_ptr<LocalStore> store,
                                                             Uuid accountID, std::stop_token stop) {
    LibraryStore& library = store->library();
    throwIfCancelled(stop);
    library.prepareLibrarySync(accountID);

    std::vector<std::string> messages;
    // At most 5 batches of 100 go out. With 620 changes pending and all of them handled, 500 are
    // pushed and 120 wait for a later pass, showing up in pendingCount.
    for (int batches = 0; batches < batchesPerPass; ++batches) {
        // A pass stops between batches, never inside one: a push the broker may have applied
        // has its answers recorded, or its changes would be pushed twice.
        throwIfCancelled(stop);
        std::vector<PreparedLibraryMutation> batch = library.pendingLibraryMutations(batchSize);
        if (batch.empty())
            break;
        std::vector<LibraryMutation> mutations;
        mutations.reserve(batch.size());
        for (const auto& prepared : batch)
            mutations.push_back(prepared.mutation);
        // Takes no stop token, unlike the pull below, so that a stop cannot cut off the answers to
        // a push.
        const LibraryMutationBatchResponse response =
            co_await broker->mutateLibrary(std::move(mutations), accountID);
        ensureStillLinked(*store, accountID);
        // A batch that moved nothing on would only be sent again as it is.
        if (!recordBatch(library, batch, response, messages))
            break;
    }

    throwIfCancelled(stop);
    const LibrarySyncSnapshot snapshot = co_await broker->pullLibrary(accountID, stop);
    // Both checks are repeated because either may have changed during the wait. applySnapshot()
    // never suspends, so nothing else on this loop can relink the store between the check and its
    // writes.
    throwIfCancelled(stop);
    ensureStillLinked(*store, accountID);

    co_return applySnapshot(*store, snapshot, std::move(messages));
}

LibrarySyncOutcome LibrarySyncCoordinator::applySnapshot(LocalStore& store,
                                                         const LibrarySyncSnapshot& snapshot,
                                                         std::vector<std::string> messages) {
    LibraryStore& library = store.library();
    const bool ownStyle = std::any_of(snapshot.styles.begin(), snapshot.styles.end(),
                                      [](const LibrarySyncRow& row) { return row.ownedByCurrentUser; });
    // A style of the user's own shows that the account already has profiles, so the starter set is
    // marked as seeded. Styles shared by others do not count.
    if (ownStyle)
        store.profiles().setPreference(LibraryStore::starterProfilesSeededPreference, true);

    // One list of all three kinds, since the detaching and conflict steps below need every row of
    // the snapshot and not just one group.
    std::vector<LibrarySyncRow> rows;
    rows.reserve(snapshot.dictionaryEntries.size() + snapshot.snippets.size() + snapshot.styles.size());
    for (const auto* group : {&snapshot.dictionaryEntries, &snapshot.snippets, &snapshot.styles})
        rows.insert(rows.end(), group->begin(), group->end());
    for (const auto& row : rows)
        library.applySnapshotRow(row, library.sealWritingProfilePayload(row));
    for (const auto& conflict : snapshot.conflicts)
        recordConflict(library, conflict, std::nullopt);

    std::set<Uuid> workspaceIDs;
    for (const auto& workspace : snapshot.workspaces)
        workspaceIDs.insert(workspace.id);
    std::vector<std::string> notices;
    // Runs after the rows are written and compares against the complete snapshot; a partial list
    // would make present items look missing.
    if (const std::int64_t detached = library.detachItemsMissingFromSnapshot(rows, workspaceIDs);
        detached >= 1)
        notices.push_back(
            countedText(detached, " shared library item", " shared library items") +
            " you own remains only on this computer because its workspace is no longer available.");

    std::set<Uuid> reported;
    for (const auto& conflict : snapshot.conflicts)
        reported.insert(conflict.id);
    // Skipped conflicts come as IDs without content. They join the set so that
    // storeLibraryConflicts() receives every conflict the broker named, not only those recorded
    // above.
    if (snapshot.skippedConflictIDs)
        reported.insert(snapshot.skippedConflictIDs->begin(), snapshot.skippedConflictIDs->end());
    library.storeLibraryConflicts(reported, rows);

    // This goes into `messages`, so it reaches the user among rejectedMessages and not among the
    // notices. A count of 1 gives "1 stored library conflict needs", 2 gives "2 stored library
    // conflicts need".
    if (snapshot.skippedConflictCount && *snapshot.skippedConflictCount >= 1) {
        const std::int64_t n = *snapshot.skippedConflictCount;
        messages.push_back(
            countedText(n, " stored library conflict needs", " stored library conflicts need") +
            " support review before it can be displayed safely.");
    }
    // Refusals kept in the store, at most three, join those from this push. The same text may
    // arrive both ways; distinctSorted() below leaves one.
    for (auto& message : library.rejectedLibraryMessages(rejectedMessagesRead))
        messages.push_back(std::move(message));

    // The counts and conflicts are read only after all the writes above, so they describe the
    // whole store as the pass leaves it, including changes left from earlier passes.
    LibrarySyncOutcome outcome;
    outcome.syncedAt = snapshot.syncedAt;
    outcome.pendingCount = library.pendingLibraryChangeCount();
    outcome.rejectedCount = library.rejectedLibraryChangeCount();
    outcome.conflicts = library.libraryConflicts();
    outcome.rejectedMessages = distinctSorted(std::move(messages));
    outcome.notices = distinctSorted(std::move(notices));
    outcome.workspaces = snapshot.workspaces;
    return outcome;
}

} // namespace tolvane
