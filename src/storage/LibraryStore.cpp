/*
 * Offers the user's library and its synchronisation on top of StoreCore, holding no logic of its
 * own. Local edits become pending mutations, which are read in batches and then each acknowledged
 * or marked rejected; rows and conflicts from the service come in through the snapshot and
 * conflict methods. Four of these open a transaction here because the core's method expects one,
 * while the rest pass straight to the core. Profiles and conflicts are sealed by separate calls
 * beforehand, and the sealed bytes are passed into the write.
 */
#include "storage/LibraryStore.h"

#include "storage/StoreCore.h"

namespace tolvane {

std::vector<DictionaryRule> LibraryStore::dictionaryRules() {
    return core_.dictionaryRules();
}

void LibraryStore::saveDictionaryRule(const DictionaryRule& rule) {
    core_.saveDictionaryRule(rule);
}

void LibraryStore::softDeleteDictionaryRule(const Uuid& id, Date time) {
    core_.softDeleteDictionaryRule(id, time);
}

std::vector<SnippetRule> LibraryStore::snippets() {
    return core_.snippets();
}

void LibraryStore::saveSnippet(const SnippetRule& snippet) {
    core_.saveSnippet(snippet);
}

void LibraryStore::softDeleteSnippet(const Uuid& id, Date time) {
    core_.softDeleteSnippet(id, time);
}

std::vector<LearnedCorrectionRule> LibraryStore::personalizationRules(std::int64_t limit) {
    return core_.personalizationRules(limit);
}

void LibraryStore::savePersonalizationRule(const LearnedCorrectionRule& rule) {
    core_.savePersonalizationRule(rule);
}

// One time serves all the ids of a call, so rules applied at different moments need separate
// calls.
void LibraryStore::recordRuleApplications(const std::vector<Uuid>& ids, Date time) {
    core_.recordRuleApplications(ids, time);
}

EngineLearningSnapshot LibraryStore::engineLearningSnapshot() {
    return core_.engineLearningSnapshot();
}

void LibraryStore::markLibraryItemPending(LibraryEntityType type, const Uuid& id) {
    core_.markLibraryItemPending(type, id);
}

// Takes the item and its pending mark as one change. A save followed by markLibraryItemPending is
// two calls, and if the second fails the first has already been stored.
void LibraryStore::commitLibraryEdit(const LibraryEdit& edit) {
    core_.commitLibraryEdit(edit);
}

void LibraryStore::prepareLibrarySync(const Uuid& accountID) {
    core_.prepareLibrarySync(accountID);
}

// Keep each returned mutation unchanged while it is in flight: the same object goes back to
// acknowledgeLibraryMutation or markLibraryMutationRejected to say which change the service
// answered.
std::vector<PreparedLibraryMutation> LibraryStore::pendingLibraryMutations(std::int64_t limit) {
    return core_.pendingLibraryMutations(limit);
}

void LibraryStore::markLibraryMutationRejected(std::string_view message,
                                               const PreparedLibraryMutation& prepared) {
    core_.write([&](WriteTransaction& transaction) {
        core_.markLibraryMutationRejected(transaction, message, prepared);
    });
}

LibraryAcknowledgementOutcome
LibraryStore::acknowledgeLibraryMutation(const PreparedLibraryMutation& prepared, const LibrarySyncRow& row,
                                         const std::optional<Bytes>& sealedProfile) {
    // The outcome comes back through the transaction. `localChangePending` is an ordinary answer
    // and not an error: if the user edits a snippet after its mutation was sent, the service's row
    // does not become the local state, and the caller has to look at the result to know.
    return core_.write([&](WriteTransaction& transaction) {
        return core_.acknowledgeLibraryMutation(transaction, prepared, row, sealedProfile);
    });
}

// Call this before acknowledgeLibraryMutation or applySnapshotRow and pass the answer on as it is,
// empty or not. Sealing needs a key, and loading one can fail or wait on an unlock prompt, which
// should not happen while a transaction is open.
std::optional<Bytes> LibraryStore::sealWritingProfilePayload(const LibrarySyncRow& row) const {
    return core_.sealWritingProfilePayload(row);
}

std::int64_t LibraryStore::pendingLibraryChangeCount() {
    return core_.pendingLibraryChangeCount();
}

std::int64_t LibraryStore::rejectedLibraryChangeCount() {
    return core_.rejectedLibraryChangeCount();
}

std::vector<std::string> LibraryStore::rejectedLibraryMessages(std::int64_t limit) {
    return core_.rejectedLibraryMessages(limit);
}

// Each row gets its own transaction, so a failure part of the way through a snapshot leaves the
// rows applied before it in place.
bool LibraryStore::applySnapshotRow(const LibrarySyncRow& row, const std::optional<Bytes>& sealedProfile) {
    return core_.write([&](WriteTransaction& transaction) {
        return core_.applySnapshotRow(transaction, row, sealedProfile);
    });
}

Bytes LibraryStore::sealLibraryConflict(const LibrarySyncConflict& conflict) const {
    return core_.sealLibraryConflict(conflict);
}

// `sealedConflict` is a view and owns nothing, so the bytes from sealLibraryConflict must stay
// alive until this returns. The conflict and the current profile are sealed separately, and both
// are stored in the one write.
bool LibraryStore::recordLibraryConflict(const LibrarySyncConflict& conflict,
                                         std::optional<double> localUpdatedAt,
                                         std::span<const std::uint8_t> sealedConflict,
                                         const std::optional<Bytes>& sealedCurrentProfile) {
    return core_.write([&](WriteTransaction& transaction) {
        return core_.recordLibraryConflict(transaction, conflict, localUpdatedAt, sealedConflict,
                                           sealedCurrentProfile);
    });
}

// Takes the rows together, unlike applySnapshotRow, because an item can only be found missing by
// comparing it with the whole set.
std::int64_t LibraryStore::detachItemsMissingFromSnapshot(const std::vector<LibrarySyncRow>& rows,
                                                          const std::set<Uuid>& workspaceIDs) {
    return core_.detachItemsMissingFromSnapshot(rows, workspaceIDs);
}

void LibraryStore::storeLibraryConflicts(const std::set<Uuid>& reportedIDs,
                                         const std::vector<LibrarySyncRow>& rows) {
    core_.storeLibraryConflicts(reportedIDs, rows);
}

std::vector<LibrarySyncConflict> LibraryStore::libraryConflicts() {
    return core_.libraryConflicts();
}

std::optional<double> LibraryStore::libraryConflictLocalUpdatedAt(const LibrarySyncConflict& conflict) {
    return core_.libraryConflictLocalUpdatedAt(conflict);
}

// `localUpdatedAt` is supplied by the caller and not read again here;
// libraryConflictLocalUpdatedAt returns a value of the same form for a conflict, which may be
// empty.
void LibraryStore::applyConflictResolution(const LibraryConflictResolutionResponse& response,
                                           const LibrarySyncConflict& conflict,
                                           std::optional<double> localUpdatedAt) {
    core_.applyConflictResolution(response, conflict, localUpdatedAt);
}

bool LibraryStore::isLibraryItemOwnedByCurrentUser(LibraryEntityType type, const Uuid& id) {
    return core_.isLibraryItemOwnedByCurrentUser(type, id);
}

void LibraryStore::retryRejectedLibraryChanges() {
    core_.retryRejectedLibraryChanges();
}

void LibraryStore::keepRejectedLibraryChangesLocal() {
    core_.keepRejectedLibraryChangesLocal();
}

void LibraryStore::removeSyncedLibrary() {
    core_.removeSyncedLibrary();
}

void LibraryStore::unlinkLibraryKeepingOwnItems() {
    core_.unlinkLibraryKeepingOwnItems();
}

} // namespace tolvane
