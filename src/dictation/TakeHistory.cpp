// How a take's row reaches History: stored at once, or held in memory while the keyring or the
// database cannot take it, and the row of a take that ended without finishing. The take reaches
// the database, the notices, the recovery queue and its retry loop through its row's ports.
#include "dictation/TakeRecord.h"

#include <utility>

#include "base/Enum.h"
#include "base/Log.h"
#include "dictation/Take.h"
#include "dictation/TakeKeeping.h"
#include "dictation/TakePorts.h"
#include "platform/SecretStore.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

bool TakeRecord::storeFirstRecord(const DictationResult& record, TakeRowPorts ports) const {
    std::optional<EncodedDictation> encoded;
    try {
        encoded = ports.history.sealRow(record);
        ports.history.insertSealedRow(record, *encoded);
    } catch (const KeychainError& refusal) {
        // The text is in the field already; its row must not wait on the event loop for the
        // keyring, nor be lost because the keyring is not open yet.
        holdHistoryRow(record, ports, refusal);
        return false;
    } catch (const DatabaseError& failure) {
        // A full disk, a file someone else holds or a damaged one says nothing about the
        // words, which are where they went: the row waits for the database, and no later
        // press waits for it. Any other refusal fails the take, which keeps its recording.
        if (failure.kind() == DatabaseError::Kind::failed || !encoded)
            throw;
        holdRowRefusedByDatabase(record, ports, failure, *encoded);
        return false;
    }
    TakeOnDisk::stored(record.id);
    // The database takes rows again: those that waited for it go in now, not at the retry
    // loop's next turn, which may be a minute away.
    if (ports.recovery.hasPendingRecoveryAudio() && !ports.recovery.holdsUnsavedRecording())
        ports.recovery.retryPendingRecoveryAudio();
    return true;
}

void TakeRecord::holdHistoryRow(const DictationResult& row, TakeRowPorts ports,
                                const KeychainError& refusal) const {
    ports.recovery.holdRow(row, audio, actualSpeechModelID);
    // The same sentence as a held recording, so the notice offers the same retry.
    ports.notice.setLastNotice(refusal.userMessage() + std::string(heldRecordingSuffix));
    ports.recovery.startRecoveryRetryLoop();
}

void TakeRecord::holdRowRefusedByDatabase(const DictationResult& row, TakeRowPorts ports,
                                          const DatabaseError& failure,
                                          const EncodedDictation& sealed) const {
    // Only the row waits: the words reached the field or are told otherwise, so the recording
    // need not hold up the next press. Its texts wait sealed, as the file would have kept them.
    ports.recovery.holdSealedRow(row, sealed, actualSpeechModelID);
    ports.history.updateHistoryPaused();
    ports.recovery.startRecoveryRetryLoop();
    static const Logger log("dictation");
    log.info("History could not keep dictation " + row.id.toString() + " yet (" +
             std::string(caseName(failure.kind())) +
             "): its row is held in memory until the database takes it");
    const bool inField = reachedField(row.insertionOutcome) && !withholdsInsertion;
    if (failure.kind() != DatabaseError::Kind::damaged) {
        ports.notice.noteTakeEnding(failure.userMessage() + " " + std::string(heldRowSentence), inField);
        return;
    }
    ports.notice.noteHistoryDamaged(failure.userMessage(), inField);
}

void TakeRecord::writeInterruptionRow(TakeRowPorts ports, RecoverabilityState recoverability,
                                      const std::string& heard) const {
    // The take's own words: one finishing beside the live take never borrows that one's partial.
    const std::string partial =
        latestPartial ? latestPartial->text : volatileTranscriptAtRelease.value_or("");
    const std::string text = initialInsertedText.value_or(heard.empty() ? partial : heard);
    if (text.empty())
        return;
    const auto outcome = initialInsertionOutcome.value_or(InsertionOutcome::notAttempted);
    const DictationResult row = historyRow(text, text, outcome, recoverability);
    try {
        ports.history.insertSealedRow(row, ports.history.sealRow(row));
    } catch (const KeychainError&) {
        // What was heard waits with the recording (or beside the sealed one) for its key.
        ports.recovery.holdRow(row, audio, actualSpeechModelID);
        ports.recovery.startRecoveryRetryLoop();
    } catch (const std::exception&) {
        // The sealed audio, or the recording held in memory, still keeps the dictation.
    }
    ports.history.setLastResult(row);
    ports.history.notifyHistoryChanged();
}

bool TakeKeeping::storeFirstRecord(const Take& take, const DictationResult& row) const {
    const auto told = reach_.lockOrStop();
    return take.record({}).storeFirstRecord(row, *told);
}

} // namespace tolvane
