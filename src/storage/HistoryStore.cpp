/*
 * Offers the history and recovery operations on top of StoreCore, which does the work and which
 * must outlive this object, since only a reference is held. Where the core's method takes a
 * WriteTransaction, the transaction is opened here, so that several steps can share one write; the
 * other calls pass straight through. Callers run encodeDictation first and hand its result to the
 * methods that take an `encoded` argument, so sealing is finished before a transaction opens.
 */
#include "storage/HistoryStore.h"

#include "storage/StoreCore.h"
#include "storage/WriteTransaction.h"

namespace tolvane {

EncodedDictation HistoryStore::encodeDictation(const DictationResult& result) const {
    return core_.encodeDictation(result);
}

void HistoryStore::saveDictation(const DictationResult& result) {
    core_.saveDictation(result);
}

// `encoded` must have been made from this same `result`; the two travel separately and nothing
// here compares them.
void HistoryStore::insertDictation(const DictationResult& result, const EncodedDictation& encoded) {
    core_.write([&](WriteTransaction& transaction) { core_.insertDictation(transaction, result, encoded); });
}

void HistoryStore::insertDictationIfAbsent(const DictationResult& result, const EncodedDictation& encoded) {
    core_.write(
        [&](WriteTransaction& transaction) { core_.insertDictationIfAbsent(transaction, result, encoded); });
}

bool HistoryStore::replaceDictationIfFinalTextUnchanged(const DictationResult& result,
                                                        std::string_view expectedFinalText,
                                                        const EncodedDictation& encoded) {
    return core_.replaceDictationIfFinalTextUnchanged(result, expectedFinalText, encoded);
}

std::optional<DictationResult> HistoryStore::dictation(const Uuid& id) {
    return core_.dictation(id);
}

DictationListing HistoryStore::searchDictations(std::int64_t limit, std::string_view query) {
    return core_.searchDictations(limit, query);
}

std::int64_t HistoryStore::dictationCount() {
    return core_.dictationCount();
}

DictationListing HistoryStore::dictationSummaries(Date start, std::optional<Date> end,
                                                  std::optional<std::int64_t> limit) {
    return core_.dictationSummaries(start, end, limit);
}

void HistoryStore::saveRecoverableFailure(const CapturedAudioSession& session,
                                          const std::string& speechModelID,
                                          const SpeechModelCatalogue& catalogue) {
    core_.saveRecoverableFailure(session, speechModelID, catalogue);
}

std::vector<RecoveryAudioItem> HistoryStore::recoveryAudioItems() {
    return core_.recoveryAudioItems();
}

std::optional<Bytes> HistoryStore::openRecoveryAudio(const Uuid& recoveryID) {
    return core_.openRecoveryAudio(recoveryID);
}

void HistoryStore::commitRecoveredDictation(const Uuid& recoveryID, const DictationResult& result, Date now,
                                            const EncodedDictation& encoded) {
    core_.write([&](WriteTransaction& transaction) {
        core_.commitRecoveredDictation(transaction, recoveryID, result, now, encoded);
    });
}

void HistoryStore::recordRecoveryAttemptCost(std::span<const std::uint8_t> providerTrace,
                                             const Decimal& totalCost, const Uuid& dictationID,
                                             const Uuid& recoveryID, Date now,
                                             const std::optional<RecoveryTry>& tried) {
    // The cost is recorded first because that call throws when the recovery row is no longer live,
    // so a try is counted only for a recording that can still be retried. Without `tried` the
    // trace and cost are stored and the count of tries stays as it was.
    core_.write([&](WriteTransaction& transaction) {
        core_.recordRecoveryAttemptCost(transaction, providerTrace, totalCost, dictationID, recoveryID, now);
        if (tried)
            core_.recordRecoveryTry(transaction, recoveryID, *tried);
    });
}

void HistoryStore::keepDoubtedRecovery(const DictationResult& result, const EncodedDictation& encoded,
                                       std::span<const std::uint8_t> providerTrace, const Decimal& totalCost,
                                       const Uuid& recoveryID, Date now, const std::optional<RecoveryTry>& tried) {
    core_.write([&](WriteTransaction& transaction) {
        // Checks that the recording is still live before the row is replaced.
        core_.recordRecoveryAttemptCost(transaction, providerTrace, totalCost, result.id, recoveryID, now);
        // This replaces the history row whole, so the trace and cost that remain in it are those
        // carried by `encoded` and `result`; they should agree with the ones passed to the call
        // above.
        core_.insertDictation(transaction, result, encoded);
        if (tried)
            core_.recordRecoveryTry(transaction, recoveryID, *tried);
    });
}

int HistoryStore::expireRecoveryAudio(Date now) {
    return core_.write(
        [&](WriteTransaction& transaction) { return core_.expireRecoveryAudio(transaction, now); });
}

void HistoryStore::discardAllRecoveryAudio() {
    core_.write([&](WriteTransaction& transaction) { core_.discardAllRecoveryAudio(transaction); });
}

// Both deletes share one transaction, so a recording and its history row go together or stay
// together. The conditions sit in the first DELETE itself, so no separate read is needed to check
// the state beforehand.
bool HistoryStore::discardUnspokenRecovery(const Uuid& recoveryID) {
    static constexpr std::string_view removeRowSql =
        "DELETE FROM dictations\n"
        "WHERE recoverability_state = ? AND insertion_outcome = ?\n"
        "  AND id = (SELECT session_id FROM recovery_audio WHERE id = ?)";
    // Must run second: the first statement finds the history row through `session_id` in this
    // table. With the recovery row already gone, the subquery would give NULL, `id = NULL` would
    // match nothing and the history row would stay behind.
    static constexpr std::string_view removeAudioSql = "DELETE FROM recovery_audio WHERE id = ?";
    return core_.write([&](WriteTransaction& transaction) {
        // The arguments fill the placeholders in order: state, outcome, then the recovery id
        // inside the subquery.
        const int rows = transaction.execute(removeRowSql, RecoverabilityState::audioEncryptedForRetry,
                                             InsertionOutcome::notAttempted, recoveryID);
        // Zero covers an unknown recovery id, a missing history row and a row in another state.
        // For example, a row still waiting for a retry but whose outcome is no longer
        // `notAttempted` gives 0, and the audio is kept.
        if (rows == 0)
            return false;
        transaction.execute(removeAudioSql, recoveryID);
        return true;
    });
}

} // namespace tolvane
