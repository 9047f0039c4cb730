#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/Uuid.h"
#include "model/CapturedAudio.h"

namespace tolvane {

// A recording whose encrypted save failed, held in memory until a retry stores it.
struct PendingRecovery {
    CapturedAudioSession audio;
    std::string modelID;
};

// Recordings that could not be sealed into the store yet. Nothing here may lose a
// recording: a failed save keeps it in `pending` until a later save succeeds, the user signs
// out, or the user discards it when quitting. Main thread only, so it needs no lock.
class RecoveryAudioQueue {
public:
    // Seals and stores one recording; throws when it cannot.
    using Saver = std::function<void(const CapturedAudioSession& audio, const std::string& modelID)>;

    explicit RecoveryAudioQueue(Saver saver);

    // True when the recording is no longer held in memory: stored, or refused by the store as
    // audio that can never be rebuilt (dropped and logged, since retrying it would block
    // dictation forever). False when it is now held in `pending`.
    bool save(const CapturedAudioSession& audio, const std::string& modelID);
    // Tries every held recording once; true when nothing is held afterwards.
    bool retryPending();

    // Keyed by the recording's id, which is its dictation's session id. Callers read it and
    // empty it directly (sign-out, discarding before quit).
    std::unordered_map<Uuid, PendingRecovery> pending;

private:
    enum class Attempt { stored, invalid, failed };
    Attempt attempt(const CapturedAudioSession& audio, const std::string& modelID);

    Saver saver_;
};

// True when a recording holds at least one sample. A recording without any is no audio at
// all: nothing to save, nothing to retry.
bool hasRecordedAudio(const CapturedAudioSession& audio);
// True when a recording holds speech: a take without any (a tap, a chord, a hold with nothing
// said) is nothing to keep, whatever an engine made of it.
bool holdsSpeech(const CapturedAudioSession& audio);

// The pause before the retry loop's next attempt once `attempts` retries have failed: 2 s
// before the first, then 4, 8, 16 and 32 s, then a minute before every further one.
std::chrono::seconds recoveryRetryPause(int attempts);

} // namespace tolvane
