#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/CryptoVault.h"
#include "storage/Database.h"
#include "storage/DictationRow.h"
#include "storage/HistoryStore.h"
#include "storage/LibraryEdit.h"
#include "storage/LibraryStore.h"
#include "storage/LocalStore.h"
#include "storage/MeasurementStore.h"
#include "storage/PersonalizationRuleRow.h"
#include "storage/ProfileStore.h"

// Not for use outside storage/ (and the store's own tests, fuzzers and benchmarks).
namespace tolvane {

// What the store's facades share: the one database, the vault and the clock, with every
// table operation, including the steps that run inside a transaction their caller opened.
// The facades in HistoryStore.h, LibraryStore.h, ProfileStore.h and MeasurementStore.h
// are the public face; each step that takes a transaction is offered there as one write.
//
// Every table operation runs in one read() or write() of its own, or takes the caller's
// open WriteTransaction& (or ReadTransaction& for lookups that serve both). Seal and encode
// before opening a write, so a failure to seal writes nothing and no key is fetched under
// the writer lock. JSON documents use json::storeOptions (dates in milliseconds since
// 1970); columns follow the conventions of SqlStatement.
class StoreCore final {
public:
    StoreCore(std::unique_ptr<Database> database, CryptoVault vault, std::shared_ptr<WallClockSource> clock)
        : database_(std::move(database)), current_(database_.get()), vault_(std::move(vault)),
          clock_(std::move(clock)) {}
    // A store whose file another program held before it could be brought to the current
    // schema: reads meet `standIn` (an empty database in memory) and every write first tries
    // the file again, failing as busy while it is still held. Once the file is migrated it is
    // the store's database for good, and nothing is ever written to the stand-in.
    StoreCore(std::unique_ptr<Database> standIn, std::filesystem::path awaitedFile, CryptoVault vault,
              std::shared_ptr<WallClockSource> clock)
        : StoreCore(std::move(standIn), std::move(vault), std::move(clock)) {
        awaitedFile_ = std::move(awaitedFile);
        awaiting_.store(true);
    }

    static constexpr const json::Options& jsonOptions = json::storeOptions;
    static const Logger& logger() { return LocalStore::logger(); }

    const CryptoVault& vault() const { return vault_; }
    Database& database() { return *current_.load(); }
    // Whether the file is still awaited (see the second constructor), and which file.
    bool awaitsFile() const { return awaiting_.load(); }
    const std::filesystem::path& awaitedFile() const { return awaitedFile_; }
    // Opens and migrates the awaited file and makes it the store's database; throws the
    // DatabaseError of a file still held (or another failure) and stays as it was. Does
    // nothing once the file is taken.
    void adoptAwaitedFile();
    Date now() const { return clock_->now(); }

    // Fetches the purpose's key now, before a write that will seal or open with it: the first
    // use may wait on a keyring prompt, which must never hold the writer lock, and a key that
    // cannot be had fails the operation before it has changed anything.
    void loadKeyBeforeWrite(CryptoVault::KeyPurpose purpose = CryptoVault::KeyPurpose::transcript) const {
        static_cast<void>(vault_.key(purpose));
    }

    template <class F> auto read(F&& body) { return database().read(std::forward<F>(body)); }
    template <class F> auto write(F&& body) {
        if (awaitsFile())
            adoptAwaitedFile();
        return database().write(std::forward<F>(body));
    }

    // Writing profiles and preferences (LocalStoreProfiles.cpp).
    static constexpr std::string_view templateInferencePreference = ProfileStore::templateInferencePreference;
    // Live profiles, newest `updated_at` first; an unreadable one is left out with an error line.
    std::vector<WritingProfile> writingProfiles();
    // Inserts or replaces the profile under its own `updatedAt`; a tombstone stays deleted.
    void saveWritingProfile(const WritingProfile& profile);
    // The same with the payload already sealed (sealWritingProfile), inside the caller's write.
    static void saveWritingProfile(WriteTransaction& transaction, const WritingProfile& profile,
                                   std::span<const std::uint8_t> sealed);
    // Turns a live profile into a tombstone, raising its revision when its payload reads.
    void deleteWritingProfile(const Uuid& id);
    // The same at `time`, inside the caller's write (load the transcript key before it).
    void deleteWritingProfile(WriteTransaction& transaction, const Uuid& id, Date time);
    // Gives older profiles a template once in the database's life; returns how many got one.
    std::int64_t inferWritingProfileTemplates();
    std::optional<Bytes> preferenceData(std::string_view key);
    // `json` is the value already encoded with the store's encoder.
    void setPreference(std::string_view key, std::span<const std::uint8_t> json);
    void setPreference(std::string_view key, bool value);
    void setPreference(std::string_view key, const char* json) = delete; // would bind to the bool form
    // Absent when the key is; a stored value of another JSON type throws.
    std::optional<Uuid> preferenceUUID(std::string_view key);
    std::optional<bool> preferenceBool(std::string_view key);
    std::optional<std::int64_t> preferenceInt(std::string_view key);
    // The sealed payload of a `writing_profiles` row, both ways (transcript key, store JSON).
    WritingProfile openWritingProfile(std::span<const std::uint8_t> sealed) const;
    Bytes sealWritingProfile(const WritingProfile& profile) const;
    // The profiles whose template is settled, inside the caller's transaction; an absent or
    // undecodable value reads as empty.
    static std::set<Uuid> templateInferenceSet(ReadTransaction& transaction);
    // Stores the set sorted by identifier text, stamped with now.
    void storeTemplateInferenceSet(WriteTransaction& transaction, const std::set<Uuid>& ids);

    // Dictionary entries, snippets and learned rules (LocalStoreLibrary.cpp).
    static constexpr std::int64_t observedRuleCap = LibraryStore::observedRuleCap;
    // Live entries ordered by trigger, ASCII case ignored; a row with a bad id or scope is left out.
    std::vector<DictionaryRule> dictionaryRules();
    // Stores the rule exactly as given (the caller sets revision and time); revives a tombstone.
    void saveDictionaryRule(const DictionaryRule& rule);
    static void saveDictionaryRule(WriteTransaction& transaction, const DictionaryRule& rule);
    void softDeleteDictionaryRule(const Uuid& id, Date time);
    static void softDeleteDictionaryRule(WriteTransaction& transaction, const Uuid& id, Date time);
    std::vector<SnippetRule> snippets();
    void saveSnippet(const SnippetRule& snippet);
    static void saveSnippet(WriteTransaction& transaction, const SnippetRule& snippet);
    void softDeleteSnippet(const Uuid& id, Date time);
    static void softDeleteSnippet(WriteTransaction& transaction, const Uuid& id, Date time);
    // Manual first, then enabled, then most recently updated; `limit` is held to 1...10000.
    std::vector<LearnedCorrectionRule> personalizationRules(std::int64_t limit);
    // Seals, then one write; an observed rule is followed by the cap in the same write.
    void savePersonalizationRule(const LearnedCorrectionRule& rule);
    static void trimObservedPersonalizationRules(WriteTransaction& transaction, std::int64_t cap);
    // Each distinct id counts once; all or nothing.
    void recordRuleApplications(const std::vector<Uuid>& ids, Date time);
    // Counts every stored rule, readable or not; needs no key.
    EngineLearningSnapshot engineLearningSnapshot();
    // None for a damaged rule (logged when a sealed field is at fault); a key that cannot be
    // had is thrown.
    std::optional<LearnedCorrectionRule> personalizationRuleFromRow(const PersonalizationRuleRow& row) const;

    // Measurement tables, which the store only reads (LocalStoreMeasurements.cpp).
    // Oldest first; `limit` held to 1...20000; one unreadable payload fails the whole read.
    std::vector<ModelCalibrationResult> calibrationResults(std::int64_t limit);
    // Newest first; `limit` held to 1...5000; one unreadable payload fails the whole read.
    std::vector<DevelopmentTestRun> developmentTestRuns(std::int64_t limit);
    // Newest first; `limit` held to 1...1000; unreadable payloads are left out with an error line.
    std::vector<EngineMetricRun> engineMetricRuns(std::int64_t limit);
    // A sealed or a plain JSON payload; none (with the error line) when neither decodes.
    std::optional<EngineMetricRun> engineMetricRunFromPayload(std::span<const std::uint8_t> payload) const;

    // Dictation history and recovery audio (LocalStoreHistory.cpp, LocalStoreRecovery.cpp).
    // Seals both texts with the transcript key and encodes the trace and timings; opens no
    // transaction, so callers encode before the write that stores the result.
    EncodedDictation encodeDictation(const DictationResult& result) const;
    // One write of insertDictation: a row with the same id is replaced whole.
    void saveDictation(const DictationResult& result);
    void insertDictation(WriteTransaction& transaction, const DictationResult& result,
                         const EncodedDictation& encoded);
    // Leaves an existing row with the same id exactly as it was.
    void insertDictationIfAbsent(WriteTransaction& transaction, const DictationResult& result,
                                 const EncodedDictation& encoded);
    // In one write: replaces the row of `result.id` only while its stored final text is
    // canonically equal to `expectedFinalText`. False, writing nothing, when there is no row
    // or the text has changed; an unreadable stored row throws.
    bool replaceDictationIfFinalTextUnchanged(const DictationResult& result,
                                              std::string_view expectedFinalText,
                                              const EncodedDictation& encoded);
    // The row of `id`, or none; an unreadable row throws.
    std::optional<DictationResult> dictation(const Uuid& id);
    // The newest rows (`limit` held to 1...1000) whose final or raw text contains `query`,
    // ignoring case under the user's locale; an empty query keeps them all. In both lists a
    // damaged row is left out, logged and counted; a key that cannot be had fails the read.
    DictationListing searchDictations(std::int64_t limit, std::string_view query);
    // How many rows the history holds, counted without opening any.
    std::int64_t dictationCount();
    // Rows created in [start, end), newest first, without their texts or writing profile;
    // `limit` held to 1...10000, none when absent.
    DictationListing dictationSummaries(Date start, std::optional<Date> end,
                                        std::optional<std::int64_t> limit);
    // Row readers: a bad id, insertion outcome or recoverability state throws
    // StorageError::fileReadCorrupt before any text is opened; then the vault's or the JSON
    // decoder's error.
    DictationResult dictationFromRow(const DictationRow& row) const;
    static DictationResult dictationSummaryFromRow(const DictationRow& row);

    // The catalogue's descriptor of a speech model id, or none. The catalogue belongs to
    // speech input, above the store, so the caller hands its lookup in.
    using SpeechModelCatalogue = HistoryStore::SpeechModelCatalogue;
    // Seals the session's audio for 24 hours from its start and writes its history row (kept
    // when one exists, marked as waiting for a retry), both in one write. Audio that is empty
    // or not whole 16-bit samples throws InvalidRecoveryAudioError and nothing is written.
    void saveRecoverableFailure(const CapturedAudioSession& session, const std::string& speechModelID,
                                const SpeechModelCatalogue& catalogue);
    // Soonest expiry first; rows whose identifiers are not UUIDs are left out.
    std::vector<RecoveryAudioItem> recoveryAudioItems();
    // The packed 16-bit PCM of a recovery row, or none when there is no such row.
    std::optional<Bytes> openRecoveryAudio(const Uuid& recoveryID);
    // Removes the live recovery row and writes `result` over its history row, or throws
    // RecoveryCommitError::noLongerPending (the caller's write then rolls back).
    void commitRecoveredDictation(WriteTransaction& transaction, const Uuid& recoveryID,
                                  const DictationResult& result, Date now, const EncodedDictation& encoded);
    // Stores a failed attempt's trace (JSON bytes of the store's encoder) and total cost while
    // the recovery row is live; otherwise throws RecoveryCommitError::noLongerPending.
    void recordRecoveryAttemptCost(WriteTransaction& transaction, std::span<const std::uint8_t> providerTrace,
                                   const Decimal& totalCost, const Uuid& dictationID, const Uuid& recoveryID,
                                   Date now);
    // Counts one more failed try of a recovery row and keeps what the next one needs.
    void recordRecoveryTry(WriteTransaction& transaction, const Uuid& recoveryID, const RecoveryTry& tried);
    // Removes the rows expired at `now`, marking their waiting history rows expired; the count removed.
    int expireRecoveryAudio(WriteTransaction& transaction, Date now);
    void discardAllRecoveryAudio(WriteTransaction& transaction);

    // Library sync records, conflicts, user actions and unlinking (LocalStoreSync.cpp,
    // LocalStoreSyncRows.cpp, LocalStoreSyncConflicts.cpp, LocalStoreSyncActions.cpp).
    static constexpr std::string_view libraryAccountPreference = LibraryStore::libraryAccountPreference;
    static constexpr std::string_view libraryDevicePreference = LibraryStore::libraryDevicePreference;
    static constexpr std::string_view starterProfilesSeededPreference =
        LibraryStore::starterProfilesSeededPreference;
    static constexpr std::string_view starterProfilesCatalogVersionPreference =
        LibraryStore::starterProfilesCatalogVersionPreference;
    // The `last_error` of an own item kept here after its shared workspace went away.
    static constexpr std::string_view sharedWorkspaceUnavailable = LibraryStore::sharedWorkspaceUnavailable;
    // After every local save or deletion of an item: its record becomes pending (an item
    // detached from its workspace stays local-only) and its stored conflicts go, together.
    void markLibraryItemPending(LibraryEntityType type, const Uuid& id);
    void markLibraryItemPending(WriteTransaction& transaction, LibraryEntityType type, const Uuid& id);
    // One write: the item saved or deleted as the edit says, then marked pending as above.
    void commitLibraryEdit(const LibraryEdit& edit);
    // First step of every pass: links the library to `accountID` and this machine's device
    // identifier, sanitises stored profiles and gives every item a record. Throws
    // LibrarySyncPreparationError when another account is linked, before writing anything.
    void prepareLibrarySync(const Uuid& accountID);
    // Rewrites every stored profile the sanitiser changes; returns how many.
    std::int64_t sanitizeStoredWritingProfiles(WriteTransaction& transaction);
    void backfillLibrarySyncRecords(WriteTransaction& transaction, Date now);
    // The oldest pending records (`limit` held to 1...100) as mutations; an unreadable pending
    // profile is marked rejected instead. Throws StorageError::fileReadCorrupt without a device id.
    std::vector<PreparedLibraryMutation> pendingLibraryMutations(std::int64_t limit);
    // The service refused the mutation: the record becomes rejected with the message's first
    // 500 characters, unless the item was edited (or is gone) since the mutation was read.
    void markLibraryMutationRejected(WriteTransaction& transaction, std::string_view message,
                                     const PreparedLibraryMutation& prepared);
    LibraryAcknowledgementOutcome acknowledgeLibraryMutation(WriteTransaction& transaction,
                                                             const PreparedLibraryMutation& prepared,
                                                             const LibrarySyncRow& row,
                                                             const std::optional<Bytes>& sealedProfile);
    // The writing profile a service row carries, encoded and sealed before the write that
    // stores it; none for any other row.
    std::optional<Bytes> sealWritingProfilePayload(const LibrarySyncRow& row) const;
    // Writes the service's row over the local item and marks the record synced. Throws
    // StorageError::fileReadCorrupt for a row without the payload of its kind.
    void writeSyncedLibraryRow(WriteTransaction& transaction, const LibrarySyncRow& row,
                               const std::optional<Bytes>& sealedProfile);
    std::int64_t pendingLibraryChangeCount();
    std::int64_t rejectedLibraryChangeCount();
    // Distinct refusal reasons, the most recent first.
    std::vector<std::string> rejectedLibraryMessages(std::int64_t limit);
    // The item row's `updated_at`, none without a row.
    static std::optional<double> localLibraryItemUpdatedAt(ReadTransaction& transaction,
                                                           LibraryEntityType type, const Uuid& id);
    static std::optional<std::string> syncRecordState(ReadTransaction& transaction, LibraryEntityType type,
                                                      const Uuid& id);
    // Removes the item row (tombstone or not) and its record.
    static void deleteLocalLibraryItem(WriteTransaction& transaction, LibraryEntityType type, const Uuid& id);
    // Sets the item's scope to personal, leaving its revision and time; an unreadable profile
    // is logged and left alone.
    void makeLibraryItemPersonal(WriteTransaction& transaction, LibraryEntityType type, const Uuid& id);
    void personalizeLocalOnlyLibraryItems(WriteTransaction& transaction);

    // A snapshot row over the local item, unless the item has a local change; true when written.
    bool applySnapshotRow(WriteTransaction& transaction, const LibrarySyncRow& row,
                          const std::optional<Bytes>& sealedProfile);
    // The conflict's store JSON sealed with the transcript key, before the write that records it.
    Bytes sealLibraryConflict(const LibrarySyncConflict& conflict) const;
    // Stores the conflict and marks the local item in conflict; false when the item's record
    // or time says the conflict no longer applies. `localUpdatedAt` is the prepared
    // mutation's time for a push's conflict and absent for a snapshot's.
    bool recordLibraryConflict(WriteTransaction& transaction, const LibrarySyncConflict& conflict,
                               std::optional<double> localUpdatedAt,
                               std::span<const std::uint8_t> sealedConflict,
                               const std::optional<Bytes>& sealedCurrentProfile);
    static void insertLibraryConflictRow(WriteTransaction& transaction, const LibrarySyncConflict& conflict,
                                         std::span<const std::uint8_t> sealedConflict);
    // Synced items the snapshot no longer holds: own items of a vanished workspace stay here
    // as local-only personal items (counted), the rest are deleted. One write.
    std::int64_t detachItemsMissingFromSnapshot(const std::vector<LibrarySyncRow>& rows,
                                                const std::set<Uuid>& workspaceIDs);
    // Settles the stored conflicts the service no longer reports, against the snapshot's rows;
    // a stored conflict that cannot be read goes too and its item becomes pending again.
    void storeLibraryConflicts(const std::set<Uuid>& reportedIDs, const std::vector<LibrarySyncRow>& rows);
    // Oldest first; a stored conflict that cannot be opened or decoded is left out with an error line.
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
    // The first database; a stand-in while a file is awaited, kept alive after the file is
    // taken, since a reference handed out before may still be in use.
    std::unique_ptr<Database> database_;
    std::unique_ptr<Database> adopted_;
    std::atomic<Database*> current_;
    std::filesystem::path awaitedFile_;
    std::atomic<bool> awaiting_{false};
    std::mutex adopting_;
    CryptoVault vault_;
    std::shared_ptr<WallClockSource> clock_;
};

} // namespace tolvane
