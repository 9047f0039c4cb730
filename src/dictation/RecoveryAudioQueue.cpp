#include "dictation/RecoveryAudioQueue.h"

#include "base/audio/SpeechPresence.h"

#include <algorithm>
#include <vector>

#include "base/Log.h"
#include "storage/InvalidRecoveryAudioError.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger instance("recovery-audio");
    return instance;
}

} // namespace

RecoveryAudioQueue::RecoveryAudioQueue(Saver saver) : saver_(std::move(saver)) {}

RecoveryAudioQueue::Attempt RecoveryAudioQueue::attempt(const CapturedAudioSession& audio,
                                                        const std::string& modelID) {
    try {
        saver_(audio, modelID);
        return Attempt::stored;
    } catch (const InvalidRecoveryAudioError& error) {
        // Not a storage outage: no retry can ever store this, and holding it would refuse every
        // new dictation and every quit for good.
        logger().error("Dropped recording " + audio.id.toString() +
                       " that cannot be kept for recovery: " + error.userMessage());
        return Attempt::invalid;
    } catch (...) {
        // The caller tells the user that the audio is held in memory; the reason (a locked
        // keyring, a full disk) changes nothing about what happens next.
        return Attempt::failed;
    }
}

bool RecoveryAudioQueue::save(const CapturedAudioSession& audio, const std::string& modelID) {
    if (attempt(audio, modelID) != Attempt::failed) {
        pending.erase(audio.id);
        return true;
    }
    PendingRecovery held{audio, modelID};
    pending.insert_or_assign(audio.id, std::move(held));
    return false;
}

bool RecoveryAudioQueue::retryPending() {
    std::vector<PendingRecovery> snapshot;
    snapshot.reserve(pending.size());
    for (const auto& [id, entry] : pending)
        snapshot.push_back(entry);
    for (const auto& entry : snapshot) {
        if (attempt(entry.audio, entry.modelID) != Attempt::failed)
            pending.erase(entry.audio.id);
    }
    return pending.empty();
}

bool hasRecordedAudio(const CapturedAudioSession& audio) {
    return std::any_of(audio.frames.begin(), audio.frames.end(),
                       [](const CapturedAudioFrame& frame) { return !frame.pcm16LittleEndian.isEmpty(); });
}

bool holdsSpeech(const CapturedAudioSession& audio) {
    SpeechPresence presence(audio.frames.empty() ? 16000 : static_cast<int>(audio.frames.front().sampleRate));
    for (const auto& frame : audio.frames)
        presence.addBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(frame.pcm16LittleEndian.constData()),
                      static_cast<std::size_t>(frame.pcm16LittleEndian.size())));
    return presence.holdsSpeech();
}

std::chrono::seconds recoveryRetryPause(int attempts) {
    if (attempts <= 0)
        return std::chrono::seconds(2);
    // Doubling from 4 s after the first failed retry; 2^6 already passes the one-minute cap.
    const int exponent = std::min(attempts, 5) + 1;
    return std::chrono::seconds(std::min(1 << exponent, 60));
}

} // namespace tolvane
