#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"
#include "model/ModelDescriptors.h"
#include "storage/Bytes.h"
#include "storage/DictationListing.h"
#include "storage/EncodedDictation.h"
#include "storage/RecoveryAudioItem.h"

namespace tolvane {

class StoreCore;

// Dictation history and the sealed audio kept for recovery: LocalStore::history().
// Each operation is one read or one write; texts and audio are sealed before the write.
class HistoryStore final {
public:
    explicit HistoryStore(StoreCore& core) : core_(core) {}
    HistoryStore(const HistoryStore&) = delete;

    // How long a recording kept for recovery lasts, from the start of its take.
    static constexpr std::chrono::seconds recoveryAudioLifetime{86400};
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Seals both texts with the transcript key and encodes the trace and timings; touches no
    // table, so callers encode before the operation that stores the result.
    EncodedDictation encodeDictation(const DictationResult& result) const;
    // Encodes, then one write: a row with the same id is replaced whole.
    void saveDictation(const DictationResult& result);
    // One write of an already encoded result: a row with the same id is replaced whole.
    void insertDictation(const DictationResult& result, const EncodedDictation& encoded);
    // One write that leaves an existing row with the same id exactly as it was.
    void insertDictationIfAbsent(const DictationResult& result, const EncodedDictation& encoded);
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
    // How many rows the history holds, counted without opening any: no key is needed.
    std::int64_t dictationCount();
    // Rows created in [start, end), newest first, without their texts, writing profile,
    // trace or timings; `limit` held to 1...10000, none when absent.
    DictationListing dictationSummaries(Date start, std::optional<Date> end,
                                        std::optional<std::int64_t> limit);

    // The catalogue's descriptor of a speech model id, or none. The catalogue belongs to
    // speech input, above the store, so the caller hands its lookup in.
    using SpeechModelCatalogue =
        std::function<std::optional<SpeechModelDescriptor>(const std::string& modelID)>;
    // Seals the session's audio for 24 hours from its start and writes its history row (kept
    // when one exists, marked as waiting for a retry), both in one write. Audio that is empty
    // or not whole 16-bit samples throws InvalidRecoveryAudioError and nothing is written.
    void saveRecoverableFailure(const CapturedAudioSession& session, const std::string& speechModelID,
                                const SpeechModelCatalogue& catalogue);
    // Soonest expiry first; rows whose identifiers are not UUIDs are left out.
    std::vector<RecoveryAudioItem> recoveryAudioItems();
    // The packed 16-bit PCM of a recovery row, or none when there is no such row.
    std::optional<Bytes> openRecoveryAudio(const Uuid& recoveryID);
    // One write: removes the live recovery row and writes `result` over its history row, or
    // throws RecoveryCommitError::noLongerPending and writes nothing.
    void commitRecoveredDictation(const Uuid& recoveryID, const DictationResult& result, Date now,
                                  const EncodedDictation& encoded);
    // One write: stores a failed attempt's trace (JSON bytes of the store's encoder) and total
    // cost while the recovery row is live, and with `tried` counts one more failed try of it;
    // otherwise throws RecoveryCommitError::noLongerPending.
    void recordRecoveryAttemptCost(std::span<const std::uint8_t> providerTrace, const Decimal& totalCost,
                                   const Uuid& dictationID, const Uuid& recoveryID, Date now,
                                   const std::optional<RecoveryTry>& tried = std::nullopt);
    // One write, while the recovery row is live: `result` (a recovered text that is still in
    // doubt) over its history row, the recovery row kept for another try and, with `tried`, one
    // more try counted; otherwise throws RecoveryCommitError::noLongerPending.
    void keepDoubtedRecovery(const DictationResult& result, const EncodedDictation& encoded,
                             std::span<const std::uint8_t> providerTrace, const Decimal& totalCost,
                             const Uuid& recoveryID, Date now, const std::optional<RecoveryTry>& tried);
    // One write: removes the rows expired at `now`, marking their waiting history rows
    // expired; the count removed.
    int expireRecoveryAudio(Date now);
    // One write: every recovery row goes, its waiting history row marked expired.
    void discardAllRecoveryAudio();
    // One write: removes a recovery row together with its history row, when that row still
    // waits for a retry and its text never reached a field; the rows of a take in which
    // nothing was said. False, writing nothing, when the rows are not like that.
    bool discardUnspokenRecovery(const Uuid& recoveryID);

private:
    StoreCore& core_;
};

} // namespace tolvane
