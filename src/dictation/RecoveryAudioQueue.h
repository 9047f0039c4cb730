#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/Uuid.h"
#include "base/audio/SpeechPresence.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"
#include "storage/EncodedDictation.h"

namespace tolvane {

// What a dictation left that the store could not take yet, held in memory until a retry
// stores it: a recording whose encrypted save failed, or a history row refused because its key
// was not there yet (the keyring still locked or asking), or both.
struct PendingRecovery {
    CapturedAudioSession audio;
    std::string modelID;
    // Written first when present. A finished dictation's row holds the take whole, so its
    // audio is only kept beside it; an interrupted one's row holds what was heard by then.
    std::optional<DictationResult> row;
    // Whether the audio itself must be sealed for recovery (false beside a finished row).
    bool keepsAudio = true;
    // A row the database refused while its key was at hand keeps its texts only here, sealed
    // as History stores them; `row` then holds no text.
    std::optional<EncodedDictation> sealed;
};

// How a row the database refused is kept sealed while it waits: `seal` encodes a row as
// History stores it, `openText` opens one of its sealed texts, `write` stores it as sealed.
struct RowSealing {
    std::function<EncodedDictation(const DictationResult& row)> seal;
    std::function<std::string(const Bytes& sealedText)> openText;
    std::function<void(const DictationResult& row, const EncodedDictation& sealed)> write;
};

// Recordings and history rows that could not be stored yet. Nothing here may lose a
// dictation: a failed save keeps it in `pending` until a later save succeeds, the user signs
// out (recordings only), or the user discards it when quitting. Main thread only, so it
// needs no lock.
class RecoveryAudioQueue {
public:
    // Seals and stores one recording; throws when it cannot.
    using Saver = std::function<void(const CapturedAudioSession& audio, const std::string& modelID)>;
    // Writes one history row (replacing a row with its id); throws when it cannot.
    using RowWriter = std::function<void(const DictationResult& row)>;

    explicit RecoveryAudioQueue(Saver saver, RowWriter rowWriter = nullptr, RowSealing sealing = {});

    // True when the recording is no longer held in memory: stored, or refused by the store as
    // audio that can never be rebuilt (dropped and logged, since retrying it would block
    // dictation forever). False when it is now held in `pending`.
    bool save(const CapturedAudioSession& audio, const std::string& modelID);
    // Holds a history row the store refused, with the audio of its dictation, for the next
    // retry. A recording already held for the same dictation keeps being sealed and takes
    // the row along; otherwise `audio` stays beside the row and is dropped once it is written.
    void holdRow(DictationResult row, std::optional<CapturedAudioSession> audio, std::string modelID);
    // Holds a row the database refused, its texts only in `sealed` (made for it by the
    // sealing's `seal`), until a retry writes it. The audio of its dictation is not needed.
    void holdSealedRow(DictationResult row, EncodedDictation sealed, std::string modelID);
    // The held row of `id` when its texts are not sealed, to be revised in place while it
    // waits; none when nothing, or a sealed row, is held.
    DictationResult* heldRow(const Uuid& id);
    // Replaces the held row of `revised.id` while its final text is canonically equal to
    // `expectedFinalText`, sealed again when it was sealed: true when replaced, false when the
    // text has changed, none when no row of that id is held.
    std::optional<bool> reviseHeldRow(const DictationResult& revised, std::string_view expectedFinalText);
    // How many rows the database refused wait here.
    std::size_t sealedRowCount() const;
    // What waits here, by count and never by its words: "2 dictations", "the audio of one
    // recording", both joined by "and"; empty when nothing does. `keptElsewhere` leaves out
    // what is safe by other means (a take whole in its journal on disk).
    std::string describeWaiting(const std::function<bool(const Uuid&)>& keptElsewhere = {}) const;
    // Tries every held entry once; true when nothing is held afterwards.
    bool retryPending();
    // Whether a recording waits to be sealed for recovery (beyond finished rows waiting for
    // their key, which stand on their own).
    bool holdsRecordings() const;
    // Sign-out: every held recording goes; finished rows stay to be written.
    void dropRecordings();

    // Keyed by the recording's id, which is its dictation's session id. Callers read it and
    // empty it directly (sign-out, discarding before quit).
    std::unordered_map<Uuid, PendingRecovery> pending;

private:
    enum class Attempt { stored, invalid, failed };
    Attempt attempt(const CapturedAudioSession& audio, const std::string& modelID);
    Attempt attempt(const PendingRecovery& entry);

    Saver saver_;
    RowWriter rowWriter_;
    RowSealing sealing_;
};

// True when a recording holds at least one sample. A recording without any is no audio at
// all: nothing to save, nothing to retry.
bool hasRecordedAudio(const CapturedAudioSession& audio);
// True when a recording holds speech: a take without any (a tap, a chord, a hold with nothing
// said) is nothing to keep, whatever an engine made of it.
bool holdsSpeech(const CapturedAudioSession& audio);
// The whole recording heard by the program's measure of speech.
SpeechPresence speechPresenceOf(const CapturedAudioSession& audio);

// The pause before the retry loop's next attempt once `attempts` retries have failed: 2 s
// before the first, then 4, 8, 16 and 32 s, then a minute before every further one.
std::chrono::seconds recoveryRetryPause(int attempts);

} // namespace tolvane
