/*
 * Drives the in-memory queue of dictations waiting to be stored against a real SQLite store whose
 * writes are made to fail by triggers. The fixture gives the queue callbacks into that store's
 * history and vault, so a refused write reaches the queue as a real database error. Tests then
 * compare both sides: what is still in pending, and which rows and recordings the store has. The
 * usual order is to refuse a table, save or hold something, allow the table and retry. The closing
 * tests check two plain functions that need no store.
 */
#include "dictation/RecoveryAudioQueue.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "dictation/RecoveryTestSupport.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

class RecoveryAudioQueueTest : public ::testing::Test {
protected:
    // Declared before the queue, so it is built first and destroyed last: the queue's callbacks
    // reach into it through this.
    RecoveryStore disk;
    RecoveryAudioQueue queue{
        [this](const CapturedAudioSession& audio, const std::string& modelID) {
            disk.store->history().saveRecoverableFailure(audio, modelID, [](const std::string& id) {
                const auto* model = catalog::speechModel(id);
                return model ? std::optional(*model) : std::nullopt;
            });
        },
        [this](const DictationResult& row) { disk.store->history().saveDictation(row); },
        RowSealing{[this](const DictationResult& row) { return disk.store->history().encodeDictation(row); },
                   [this](const Bytes& sealed) {
                       // Row texts open under the transcript key purpose; sealed recordings have a
                       // purpose of their own, recoveryAudio.
                       return disk.store->vault().openText(sealed, CryptoVault::KeyPurpose::transcript);
                   },
                   [this](const DictationResult& row, const EncodedDictation& sealed) {
                       // Takes the sealed texts beside the row, so a row whose own texts were
                       // blanked while it waited can still be written.
                       disk.store->history().insertDictation(row, sealed);
                   }}};

    // A new random id on each call, so two recordings are two entries unless a test copies the id.
    CapturedAudioSession recording(double seconds = 1.0) { return recordingOf(seconds, disk.now() - 5s); }
};

} // namespace

TEST_F(RecoveryAudioQueueTest, ASavedRecordingIsSealedWithAWaitingRowAndNothingHeld) {
    const auto audio = recording();
    EXPECT_TRUE(queue.save(audio, "deepgram.nova-3"));

    EXPECT_TRUE(queue.pending.empty());
    ASSERT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(disk.items().front().sessionID, audio.id);
    // The test wrote no row itself: saving a failed recording also makes the history row that
    // points to it.
    EXPECT_EQ(disk.row(audio.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
}

TEST_F(RecoveryAudioQueueTest, AFailingStoreHoldsOneEntryPerRecordingWithTheNewestAudioAndModel) {
    disk.refuse("recovery_audio", "INSERT");
    auto first = recording(1.0);
    auto second = recording(2.0);
    // Entries are keyed by the recording's id, so sharing it makes the second save replace the
    // first.
    second.id = first.id;

    EXPECT_FALSE(queue.save(first, "deepgram.nova-3"));
    EXPECT_FALSE(queue.save(second, "assemblyai.streaming"));

    ASSERT_EQ(queue.pending.size(), 1u);
    EXPECT_EQ(queue.pending.at(first.id).modelID, "assemblyai.streaming");
    // The frame count tells the two apart: 1.0 s is 16000 samples in 20 frames of 800, 2.0 s is 40
    // frames.
    EXPECT_EQ(queue.pending.at(first.id).audio.frames.size(), second.frames.size());
    EXPECT_TRUE(disk.items().empty());

    disk.allow("recovery_audio", "INSERT");
    EXPECT_TRUE(queue.retryPending());
    EXPECT_TRUE(queue.pending.empty());
    ASSERT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(disk.items().front().modelID, "assemblyai.streaming");
    // The fixture sets endedAt equal to startedAt, so 2.0 can come only from the 32000 samples at
    // 16 kHz, not from the timestamps.
    EXPECT_DOUBLE_EQ(disk.items().front().durationSeconds, 2.0);
}

TEST_F(RecoveryAudioQueueTest, ARefusedKeyHoldsTheRecordingUntilTheKeyringAnswersAgain) {
    // Save uses up the first refusal and the first retry the second, so the second retry is the
    // first to get a key.
    disk.secrets->findStatuses = {SecretStatus::notAvailable, SecretStatus::notAvailable};
    const auto audio = recording();

    EXPECT_FALSE(queue.save(audio, "deepgram.nova-3"));
    EXPECT_FALSE(queue.retryPending());
    EXPECT_TRUE(queue.retryPending());
    EXPECT_TRUE(queue.pending.empty());
    EXPECT_EQ(disk.items().size(), 1u);
}

TEST_F(RecoveryAudioQueueTest, RetryingWithOneStorableEntryKeepsOnlyTheOther) {
    // Stays in place to the end of the test, so one model's recording is refused even after the
    // general trigger is gone.
    disk.execute(
        "CREATE TRIGGER refuse_one BEFORE INSERT ON recovery_audio WHEN NEW.model_id = 'deepgram.nova-3' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    // Makes both saves fail, so that both entries are held before the retry.
    disk.execute("CREATE TRIGGER refuse_all BEFORE INSERT ON recovery_audio "
                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const auto kept = recording();
    const auto storable = recording();
    EXPECT_FALSE(queue.save(kept, "deepgram.nova-3"));
    EXPECT_FALSE(queue.save(storable, "assemblyai.streaming"));

    disk.execute("DROP TRIGGER refuse_all");
    // False because one entry is left, although the other was stored in the same call.
    EXPECT_FALSE(queue.retryPending());

    ASSERT_EQ(queue.pending.size(), 1u);
    EXPECT_TRUE(queue.pending.count(kept.id));
    ASSERT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(disk.items().front().sessionID, storable.id);
}

// Builds a history row under the recording's own id, which is what joins the two in the queue and
// in the store.
DictationResult rowOf(const CapturedAudioSession& audio, const std::string& text, RecoverabilityState state) {
    DictationResult row;
    row.id = audio.id;
    row.createdAt = audio.startedAt;
    row.rawText = row.finalText = text;
    row.speechModelID = "deepgram.nova-3";
    row.cleanupModelID = "deterministic.local";
    row.recoverabilityState = state;
    return row;
}

// Rows refused for want of their key: a finished dictation's row is written whole and its audio
// is not needed; an interrupted one's row is written before its recording is sealed, so the
// text heard stays beside the audio; sign-out drops recordings but keeps rows, which are history.
TEST_F(RecoveryAudioQueueTest, HeldRowsAreWrittenFirstAndOnlyTheirRecordingsAreSealed) {
    disk.refuse("dictations", "INSERT");
    disk.refuse("recovery_audio", "INSERT");
    const auto finished = recording();
    const auto interrupted = recording();
    const auto bare = recording();
    // The recording is passed along here too, but the notNeeded state means that only the row will
    // be written.
    queue.holdRow(rowOf(finished, "Ship it tonight.", RecoverabilityState::notNeeded), finished,
                  "deepgram.nova-3");
    EXPECT_FALSE(queue.save(interrupted, "deepgram.nova-3"));
    // Joins the entry that save has just made for the same id, so one entry now has both the
    // recording and the heard text.
    queue.holdRow(rowOf(interrupted, "so the plan", RecoverabilityState::textSaved), interrupted,
                  "deepgram.nova-3");
    EXPECT_FALSE(queue.save(bare, "deepgram.nova-3"));
    EXPECT_TRUE(queue.holdsRecordings());
    ASSERT_NE(queue.heldRow(finished.id), nullptr);
    // The pointer leads into the queue's own entry, so this edit is what the later retry writes.
    queue.heldRow(finished.id)->finalText = "Ship it tonight!";

    // Three entries become two: the bare one had nothing but its recording, while the other two
    // stay for their rows.
    queue.dropRecordings();
    EXPECT_FALSE(queue.holdsRecordings());
    EXPECT_EQ(queue.pending.size(), 2u);
    EXPECT_FALSE(queue.retryPending());

    disk.allow("dictations", "INSERT");
    disk.allow("recovery_audio", "INSERT");
    EXPECT_TRUE(queue.retryPending());
    EXPECT_TRUE(disk.items().empty());
    EXPECT_EQ(disk.row(finished.id)->finalText, "Ship it tonight!");
    EXPECT_EQ(disk.row(interrupted.id)->finalText, "so the plan");
    EXPECT_FALSE(disk.row(bare.id));

    // Without sign-out the interrupted dictation's recording is sealed after its row.
    const auto again = recording();
    // Only the row's table is refused now, and save still fails, because a recording is not stored
    // without its row.
    disk.refuse("dictations", "INSERT");
    EXPECT_FALSE(queue.save(again, "deepgram.nova-3"));
    queue.holdRow(rowOf(again, "so the plan", RecoverabilityState::textSaved), again, "deepgram.nova-3");
    disk.allow("dictations", "INSERT");
    EXPECT_TRUE(queue.retryPending());
    ASSERT_EQ(disk.items().size(), 1u);
    EXPECT_EQ(disk.row(again.id)->rawText, "so the plan");
    // The row was held as textSaved; sealing the recording afterwards moves its state on and
    // leaves the heard text as it was.
    EXPECT_EQ(disk.row(again.id)->recoverabilityState, RecoverabilityState::audioEncryptedForRetry);
}

// A row the database refused waits with its texts sealed as History keeps them: nothing said
// is in the clear in memory, a revision is compared and sealed again where it waits, and the
// retry writes the sealed texts that History then opens.
TEST_F(RecoveryAudioQueueTest, ARowTheDatabaseRefusedWaitsSealedAndIsWrittenAsRevised) {
    disk.refuse("dictations", "INSERT");
    const auto audio = recording();
    DictationResult row = rowOf(audio, "Ship it tonight.", RecoverabilityState::notNeeded);
    // Sealing needs the key but no insert, so it works while the table refuses writes.
    queue.holdSealedRow(row, disk.store->history().encodeDictation(row), "deepgram.nova-3");
    ASSERT_EQ(queue.pending.size(), 1u);
    const PendingRecovery& held = queue.pending.at(audio.id);
    ASSERT_TRUE(held.row && held.sealed);
    EXPECT_TRUE(held.row->rawText.empty() && held.row->finalText.empty());
    EXPECT_FALSE(queue.holdsRecordings());
    // Null for a sealed row, which has no clear text to edit in place; changes go through
    // reviseHeldRow.
    EXPECT_EQ(queue.heldRow(audio.id), nullptr);
    EXPECT_EQ(queue.sealedRowCount(), 1u);
    EXPECT_FALSE(queue.retryPending());

    DictationResult revised = row;
    revised.finalText = "Ship it tonight!";
    // The second argument is the text the caller believes is held. A mismatch answers false and
    // changes nothing, a match answers true and seals the revision, and an id with no held row
    // answers nullopt.
    EXPECT_EQ(queue.reviseHeldRow(revised, "Something else."), false);
    EXPECT_EQ(queue.reviseHeldRow(revised, "Ship it tonight."), true);
    EXPECT_TRUE(queue.pending.at(audio.id).row->finalText.empty());
    EXPECT_EQ(queue.reviseHeldRow(rowOf(recording(), "x", RecoverabilityState::notNeeded), "x"), std::nullopt);

    disk.allow("dictations", "INSERT");
    EXPECT_TRUE(queue.retryPending());
    EXPECT_EQ(queue.sealedRowCount(), 0u);
    ASSERT_TRUE(disk.row(audio.id));
    EXPECT_EQ(disk.row(audio.id)->finalText, "Ship it tonight!");
    EXPECT_EQ(disk.row(audio.id)->rawText, "Ship it tonight.");
    EXPECT_TRUE(disk.items().empty());
}

TEST_F(RecoveryAudioQueueTest, RetryingNothingAnswersTrueWithoutTouchingTheStore) {
    // Throws if asked to save, so a retry over an empty queue must return before it reaches the
    // callback.
    RecoveryAudioQueue refusing([](const CapturedAudioSession&, const std::string&) {
        throw std::runtime_error("must not be asked");
    });
    EXPECT_TRUE(refusing.retryPending());
}

// A recording the store can never rebuild would otherwise be retried forever and keep every
// new dictation and every quit waiting.
TEST_F(RecoveryAudioQueueTest, AudioTheStoreCallsInvalidIsDroppedAndLoggedNotHeld) {
    LogCapture log;
    auto audio = recording(0.1);
    // 0.1 s is 1600 samples in two frames; the last drops from 1600 bytes to 1599, which is no
    // whole number of 16-bit samples.
    audio.frames.back().pcm16LittleEndian.chop(1); // half a sample at the end

    // True means that nothing is left waiting, not that the recording was stored.
    EXPECT_TRUE(queue.save(audio, "deepgram.nova-3"));

    EXPECT_TRUE(queue.pending.empty());
    EXPECT_TRUE(disk.items().empty());
    const auto lines = log.messages("recovery-audio");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find(audio.id.toString()), std::string::npos);
}

TEST(RecoveredAudio, ARecordingWithoutSamplesIsNoAudio) {
    CapturedAudioSession none;
    EXPECT_FALSE(hasRecordedAudio(none));
    // A frame alone does not count as audio: this one has no samples.
    none.frames.emplace_back();
    EXPECT_FALSE(hasRecordedAudio(none));
    EXPECT_TRUE(hasRecordedAudio(recordingOf(0.05, Date{})));
}

TEST(RecoveryRetrySchedule, PausesDoubleFromTwoSecondsToAMinute) {
    // The pause is 2 s doubled once per failed retry and capped at 60: four failures give 32, and
    // five would give 64 but give 60.
    const std::vector<int> expectedPauses{2, 4, 8, 16, 32, 60, 60, 60};
    // Running sums of the pauses: 2+4+8+16+32 is 62, and each later retry adds 60.
    const std::vector<int> expectedRetryTimes{2, 6, 14, 30, 62, 122, 182, 242};
    int elapsed = 0;
    for (int attempts = 0; attempts < static_cast<int>(expectedPauses.size()); ++attempts) {
        const auto pause = recoveryRetryPause(attempts);
        EXPECT_EQ(pause.count(), expectedPauses[attempts]) << "after " << attempts << " failed retries";
        elapsed += static_cast<int>(pause.count());
        EXPECT_EQ(elapsed, expectedRetryTimes[attempts]);
    }
}
