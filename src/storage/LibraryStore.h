#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/DictionaryRule.h"
#include "model/EngineMetrics.h"
#include "model/LearnedCorrectionRule.h"
#include "model/LibrarySync.h"
#include "model/SnippetRule.h"
#include "storage/Bytes.h"
#include "storage/LibraryAcknowledgementOutcome.h"
#include "storage/LibraryEdit.h"

namespace tolvane {

class StoreCore;

// Dictionary entries, snippets, learned rules and their synchronisation with the service:
// LocalStore::library(). Each operation is one read or one write; whatever a write stores
// sealed is sealed by the caller (sealWritingProfilePayload, sealLibraryConflict) or by the
// operation itself before the write begins.
class LibraryStore final {
public:
    explicit LibraryStore(StoreCore& core) : core_(core) {}
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    static constexpr std::int64_t observedRuleCap = 2000;
    static constexpr std::string_view libraryAccountPreference = "library-sync-account-id";
    static constexpr std::string_view libraryDevicePreference = "library-sync-device-id";
    static constexpr std::string_view starterProfilesSeededPreference = "starter-writing-profiles-seeded-v1";
    static constexpr std::string_view starterProfilesCatalogVersionPreference =
        "starter-writing-profiles-catalog-version";
    // The `last_error` of an own item kept here after its shared workspace went away.
    static constexpr std::string_view sharedWorkspaceUnavailable = "shared-workspace-unavailable";

    // Live entries ordered by trigger, ASCII case ignored; a row with a bad id or scope is left out.
    std::vector<DictionaryRule> dictionaryRules();
    // Stores the rule exactly as given (the caller sets revision and time); revives a tombstone.
    void saveDictionaryRule(const DictionaryRule& rule);
    void softDeleteDictionaryRule(const Uuid& id, Date time);
    std::vector<SnippetRule> snippets();
    void saveSnippet(const SnippetRule& snippet);
    void softDeleteSnippet(const Uuid& id, Date time);
    // Manual first, then enabled, then most recently updated; `limit` is held to 1...10000.
    std::vector<LearnedCorrectionRule> personalizationRules(std::int64_t limit);
    // Seals, then one write; an observed rule is followed by the cap in the same write.
    void savePersonalizationRule(const LearnedCorrectionRule& rule);
    // Each distinct id counts once; all or nothing.
    void recordRuleApplications(const std::vector<Uuid>& ids, Date time);
    // Counts every stored rule, readable or not; needs no key.
    EngineLearningSnapshot engineLearningSnapshot();

    // After every local save or deletion of an item: its record becomes pending (an item
    // detached from its workspace stays local-only) and its stored conflicts go, together.
    void markLibraryItemPending(LibraryEntityType type, const Uuid& id);
    // One write: saves or deletes the item as the edit says and marks it pending as above, so
    // a failure leaves neither the change nor the mark. A profile's payload is sealed first.
    void commitLibraryEdit(const LibraryEdit& edit);
    // First step of every pass: links the library to `accountID` and this machine's device
    // identifier, sanitises stored profiles and gives every item a record. Throws
    // LibrarySyncPreparationError when another account is linked, before writing anything.
    void prepareLibrarySync(const Uuid& accountID);
    // The oldest pending records (`limit` held to 1...100) as mutations; an undecodable pending
    // profile is marked rejected instead. Throws StorageError::fileReadCorrupt without a device id.
    std::vector<PreparedLibraryMutation> pendingLibraryMutations(std::int64_t limit);
    // One write: the service refused the mutation; the record becomes rejected with the
    // message's first 500 characters, unless the item was edited (or is gone) since.
    void markLibraryMutationRejected(std::string_view message, const PreparedLibraryMutation& prepared);
    // One write after the service applied a pushed change.
    LibraryAcknowledgementOutcome acknowledgeLibraryMutation(const PreparedLibraryMutation& prepared,
                                                             const LibrarySyncRow& row,
                                                             const std::optional<Bytes>& sealedProfile);
    // The writing profile a service row carries, encoded and sealed for the write that
    // stores it; none for any other row.
    std::optional<Bytes> sealWritingProfilePayload(const LibrarySyncRow& row) const;
    std::int64_t pendingLibraryChangeCount();
    std::int64_t rejectedLibraryChangeCount();
    // Distinct refusal reasons, the most recent first.
    std::vector<std::string> rejectedLibraryMessages(std::int64_t limit);

    // One write: a snapshot row over the local item, unless the item has a local change;
    // true when written.
    bool applySnapshotRow(const LibrarySyncRow& row, const std::optional<Bytes>& sealedProfile);
    // The conflict's store JSON sealed with the transcript key, for recordLibraryConflict.
    Bytes sealLibraryConflict(const LibrarySyncConflict& conflict) const;
    // One write: stores the conflict and marks the local item in conflict; false when the
    // item's record or time says the conflict no longer applies. `localUpdatedAt` is the
    // prepared mutation's time for a push's conflict and absent for a snapshot's.
    bool recordLibraryConflict(const LibrarySyncConflict& conflict, std::optional<double> localUpdatedAt,
                               std::span<const std::uint8_t> sealedConflict,
                               const std::optional<Bytes>& sealedCurrentProfile);
    // Synced items the snapshot no longer holds: own items of a vanished workspace stay here
    // as local-only personal items (counted), the rest are deleted. One write.
    std::int64_t detachItemsMissingFromSnapshot(const std::vector<LibrarySyncRow>& rows,
                                                const std::set<Uuid>& workspaceIDs);
    // Settles the stored conflicts the service no longer reports, against the snapshot's rows;
    // a stored conflict that is undecodable goes too and its item becomes pending again.
    void storeLibraryConflicts(const std::set<Uuid>& reportedIDs, const std::vector<LibrarySyncRow>& rows);
    // Oldest first; an undecodable stored conflict is left out with an error line; a key that
    // cannot be had fails the read.
    std::vector<LibrarySyncConflict> libraryConflicts();
    std::optional<double> libraryConflictLocalUpdatedAt(const LibrarySyncConflict& conflict);
    // After the service accepted a resolution; a local edit made since `localUpdatedAt` stays.
    void applyConflictResolution(const LibraryConflictResolutionResponse& response,
                                 const LibrarySyncConflict& conflict, std::optional<double> localUpdatedAt);

    // True without a record; false for a teammate's shared item.
    bool isLibraryItemOwnedByCurrentUser(LibraryEntityType type, const Uuid& id);
    void retryRejectedLibraryChanges();
    void keepRejectedLibraryChangesLocal();
    // Unlinks the account, removing every item that went to or came from it; local-only
    // items, and items never pushed anywhere, stay as personal items.
    void removeSyncedLibrary();
    // Unlinks the account after its deletion on the service, removing only teammates' items.
    void unlinkLibraryKeepingOwnItems();

private:
    StoreCore& core_;
};

} // namespace tolvane
