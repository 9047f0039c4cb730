// How a take's row reaches History: stored at once, or held in memory while the keyring or the
// database cannot take it, and the row of a take that ended without finishing. The take reaches
// the notices, the recovery queue and its retry loop through its host.
#include "dictation/Take.h"

#include <utility>

#include "base/Enum.h"
#include "base/Log.h"
#include "dictation/TakeHost.h"
#include "platform/SecretStore.h"
#include "storage/DatabaseError.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

constexpr std::string_view damagedRowNotice =
    "History could not keep this dictation: the local database is damaged.";

} // namespace

bool Take::storeFirstRecord(const DictationResult& record, TakeHost& host) const {
    auto& history = host.tools().store->history();
    std::optional<EncodedDictation> encoded;
    try {
        encoded = history.encodeDictation(record);
        history.insertDictation(record, *encoded);
    } catch (const KeychainError& refusal) {
        // The text is in the field already; its row must not wait on the event loop for the
        // keyring, nor be lost because the keyring is not open yet.
        holdHistoryRow(record, host, refusal);
        return false;
    } catch (const DatabaseError& failure) {
        // A full disk, a file someone else holds or a damaged one says nothing about the
        // words, which are where they went: the row waits for the database, and no later
        // press waits for it. Any other refusal fails the take, which keeps its recording.
        if (failure.kind() == DatabaseError::Kind::failed || !encoded)
            throw;
        holdRowRefusedByDatabase(record, host, failure, *encoded);
        return false;
    }
    TakeOnDisk::decided(record.id);
    // The database takes rows again: those that waited for it go in now, not at the retry
    // loop's next turn, which may be a minute away.
    if (host.hasPendingRecoveryAudio() && !host.holdsUnsavedRecording())
        host.retryPendingRecoveryAudio();
    return true;
}

void Take::holdHistoryRow(const DictationResult& row, TakeHost& host,
                                   const KeychainError& refusal) const {
    host.holdRow(row, audio, actualSpeechModelID);
    // The same sentence as a held recording, so the notice offers the same retry.
    host.setLastNotice(refusal.userMessage() + std::string(heldRecordingSuffix));
    host.startRecoveryRetryLoop();
}

void Take::holdRowRefusedByDatabase(const DictationResult& row, TakeHost& host,
                                             const DatabaseError& failure,
                                             const EncodedDictation& sealed) const {
    // Only the row waits: the words reached the field or are told otherwise, so the recording
    // need not hold up the next press. Its texts wait sealed, as the file would have kept them.
    host.holdSealedRow(row, sealed, actualSpeechModelID);
    host.updateHistoryPaused();
    host.startRecoveryRetryLoop();
    static const Logger log("dictation");
    log.info("History could not keep dictation " + row.id.toString() + " yet (" +
             std::string(caseName(failure.kind())) +
             "): its row is held in memory until the database takes it");
    const bool inField = reachedField(row.insertionOutcome) && !withholdsInsertion;
    if (failure.kind() != DatabaseError::Kind::damaged) {
        host.noteTakeEnding(failure.userMessage() + " " + std::string(heldRowSentence), inField);
        return;
    }
    // No retry mends a damaged file; what the user can do is said once, the later takes only
    // say that History did not keep them.
    if (host.damageToldBefore()) {
        host.noteTakeEnding(std::string(damagedRowNotice), inField);
        return;
    }
    host.noteTakeEnding(failure.userMessage() + " To keep History again, quit Tolvane and move “" +
                            host.tools().store->databasePath().string() +
                            "” out of its folder; Tolvane starts a new one at its next start. Until then, "
                            "new dictations are held in memory, and quitting asks before they are dropped.",
                        inField, std::string(damagedRowNotice));
}

void Take::writeInterruptionRow(TakeHost& host, RecoverabilityState recoverability,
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
        const auto encoded = host.tools().store->history().encodeDictation(row);
        host.tools().store->history().insertDictation(row, encoded);
    } catch (const KeychainError&) {
        // What was heard waits with the recording (or beside the sealed one) for its key.
        host.holdRow(row, audio, actualSpeechModelID);
        host.startRecoveryRetryLoop();
    } catch (const std::exception&) {
        // The sealed audio, or the recording held in memory, still keeps the dictation.
    }
    host.setLastResult(row);
    host.notifyHistoryChanged();
}

} // namespace tolvane
