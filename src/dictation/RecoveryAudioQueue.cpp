#include "dictation/RecoveryAudioQueue.h"

#include "base/audio/SpeechPresence.h"

#include <algorithm>
#include <vector>

#include "base/Log.h"
#include "base/Text.h"
#include "dictation/TakeOnDisk.h"
#include "storage/InvalidRecoveryAudioError.h"

namespace tolvane {

namespace {

const Logger& logger() {
    static const Logger instance("recovery-audio");
    return instance;
}

} // namespace

namespace {

// What stays in the clear of a row whose texts are sealed.
DictationResult withoutTexts(DictationResult row) {
    row.rawText.clear();
    row.finalText.clear();
    return row;
}

} // namespace

RecoveryAudioQueue::RecoveryAudioQueue(Saver saver, RowWriter rowWriter, RowSealing sealing)
    : saver_(std::move(saver)), rowWriter_(std::move(rowWriter)), sealing_(std::move(sealing)) {}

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

RecoveryAudioQueue::Attempt RecoveryAudioQueue::attempt(const PendingRecovery& entry) {
    if (entry.row) {
        if (entry.sealed ? !sealing_.write : !rowWriter_)
            return Attempt::failed;
        try {
            // Before the audio: sealing it keeps the texts of a row that is already there.
            if (entry.sealed)
                sealing_.write(*entry.row, *entry.sealed);
            else
                rowWriter_(*entry.row);
        } catch (...) {
            return Attempt::failed;
        }
        if (!entry.keepsAudio)
            return Attempt::stored;
    }
    return attempt(entry.audio, entry.modelID);
}

bool RecoveryAudioQueue::save(const CapturedAudioSession& audio, const std::string& modelID) {
    auto existing = pending.find(audio.id);
    if (const Attempt outcome = attempt(audio, modelID); outcome != Attempt::failed) {
        if (outcome == Attempt::stored)
            TakeOnDisk::stored(audio.id);
        else
            TakeOnDisk::decided(audio.id);
        // A row that waits for its key still waits; only the recording is off its hands.
        if (existing != pending.end() && existing->second.row)
            existing->second.keepsAudio = false;
        else if (existing != pending.end())
            pending.erase(existing);
        return true;
    }
    PendingRecovery held;
    held.audio = audio;
    held.modelID = modelID;
    if (existing != pending.end())
        held.row = std::move(existing->second.row);
    pending.insert_or_assign(audio.id, std::move(held));
    // Only in memory now: its journal stays for the next start, should this process end first.
    TakeOnDisk::heldInMemory(audio.id);
    return false;
}

void RecoveryAudioQueue::holdRow(DictationResult row, std::optional<CapturedAudioSession> audio,
                                 std::string modelID) {
    const Uuid id = row.id;
    TakeOnDisk::heldInMemory(id);
    if (auto existing = pending.find(id); existing != pending.end()) {
        existing->second.row = std::move(row);
        existing->second.sealed.reset();
        return;
    }
    PendingRecovery held;
    if (audio)
        held.audio = std::move(*audio);
    held.audio.id = id;
    held.modelID = std::move(modelID);
    held.row = std::move(row);
    held.keepsAudio = false;
    pending.insert_or_assign(id, std::move(held));
}

void RecoveryAudioQueue::holdSealedRow(DictationResult row, EncodedDictation sealed, std::string modelID) {
    const Uuid id = row.id;
    TakeOnDisk::heldInMemory(id);
    if (auto existing = pending.find(id); existing != pending.end()) {
        existing->second.row = withoutTexts(std::move(row));
        existing->second.sealed = std::move(sealed);
        return;
    }
    PendingRecovery held;
    held.audio.id = id;
    held.modelID = std::move(modelID);
    held.row = withoutTexts(std::move(row));
    held.sealed = std::move(sealed);
    held.keepsAudio = false;
    pending.insert_or_assign(id, std::move(held));
}

DictationResult* RecoveryAudioQueue::heldRow(const Uuid& id) {
    auto it = pending.find(id);
    return it != pending.end() && it->second.row && !it->second.sealed ? &*it->second.row : nullptr;
}

std::optional<bool> RecoveryAudioQueue::reviseHeldRow(const DictationResult& revised,
                                                      std::string_view expectedFinalText) {
    auto it = pending.find(revised.id);
    if (it == pending.end() || !it->second.row)
        return std::nullopt;
    PendingRecovery& entry = it->second;
    if (!entry.sealed) {
        if (!text::canonicallyEqual(entry.row->finalText, expectedFinalText))
            return false;
        entry.row = revised;
        return true;
    }
    // Opened only to be compared, and the revision sealed at once in its place.
    if (!text::canonicallyEqual(sealing_.openText(entry.sealed->finalCiphertext), expectedFinalText))
        return false;
    entry.sealed = sealing_.seal(revised);
    entry.row = withoutTexts(revised);
    return true;
}

std::size_t RecoveryAudioQueue::sealedRowCount() const {
    return static_cast<std::size_t>(
        std::count_if(pending.begin(), pending.end(), [](const auto& entry) { return entry.second.sealed.has_value(); }));
}

std::string RecoveryAudioQueue::describeWaiting(const std::function<bool(const Uuid&)>& keptElsewhere) const {
    std::size_t dictations = 0;
    std::size_t recordings = 0;
    for (const auto& [id, entry] : pending) {
        if (keptElsewhere && keptElsewhere(id))
            continue;
        if (entry.row || entry.sealed)
            ++dictations;
        else if (entry.keepsAudio)
            ++recordings;
    }
    std::string words;
    if (dictations > 0)
        words = dictations == 1 ? "1 dictation" : std::to_string(dictations) + " dictations";
    if (recordings > 0) {
        if (!words.empty())
            words += " and ";
        words += recordings == 1 ? "the audio of one recording"
                                 : "the audio of " + std::to_string(recordings) + " recordings";
    }
    return words;
}

bool RecoveryAudioQueue::retryPending() {
    std::vector<PendingRecovery> snapshot;
    snapshot.reserve(pending.size());
    for (const auto& [id, entry] : pending)
        snapshot.push_back(entry);
    for (const auto& entry : snapshot) {
        if (attempt(entry) != Attempt::failed)
            pending.erase(entry.audio.id);
    }
    return pending.empty();
}

bool RecoveryAudioQueue::holdsRecordings() const {
    return std::any_of(pending.begin(), pending.end(),
                       [](const auto& entry) { return entry.second.keepsAudio; });
}

void RecoveryAudioQueue::dropRecordings() {
    for (auto it = pending.begin(); it != pending.end();) {
        PendingRecovery& entry = it->second;
        if (!entry.keepsAudio) {
            ++it;
        } else if (entry.row) {
            // What was heard stays history; only the recording goes.
            entry.keepsAudio = false;
            entry.audio.frames.clear();
            ++it;
        } else {
            it = pending.erase(it);
        }
    }
}

bool hasRecordedAudio(const CapturedAudioSession& audio) {
    return std::any_of(audio.frames.begin(), audio.frames.end(),
                       [](const CapturedAudioFrame& frame) { return !frame.pcm16LittleEndian.isEmpty(); });
}

SpeechPresence speechPresenceOf(const CapturedAudioSession& audio) {
    SpeechPresence presence(audio.frames.empty() ? 16000 : static_cast<int>(audio.frames.front().sampleRate));
    for (const auto& frame : audio.frames)
        presence.addBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(frame.pcm16LittleEndian.constData()),
                      static_cast<std::size_t>(frame.pcm16LittleEndian.size())));
    return presence;
}

bool holdsSpeech(const CapturedAudioSession& audio) {
    return speechPresenceOf(audio).holdsSpeech();
}

std::chrono::seconds recoveryRetryPause(int attempts) {
    if (attempts <= 0)
        return std::chrono::seconds(2);
    // Doubling from 4 s after the first failed retry; 2^6 already passes the one-minute cap.
    const int exponent = std::min(attempts, 5) + 1;
    return std::chrono::seconds(std::min(1 << exponent, 60));
}

} // namespace tolvane
