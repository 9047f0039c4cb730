#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "base/Clock.h"
#include "base/Uuid.h"

namespace tolvane {

// One frame of microphone audio: 16 kHz mono signed 16-bit little-endian samples, no
// header. The bytes are implicitly shared, so frames copy cheaply between the capture
// buffer, the streaming session and a fallback provider replaying the dictation.
struct CapturedAudioFrame {
    QByteArray pcm16LittleEndian;
    std::int64_t sampleRate = 16000;
    std::int64_t channelCount = 1;
    std::int64_t sampleCount = 0;
    // When the frame's first samples reached us; for a rebuilt recording, when it was rebuilt.
    ContinuousInstant capturedAt;
};

// The sealed recording of one dictation.
struct CapturedAudioSession {
    Uuid id;
    std::vector<CapturedAudioFrame> frames; // capture order, never reordered
    Date startedAt;
    Date endedAt;
    // The input device's name, or the label a rebuilt recording was given.
    std::string inputRoute;

    // Every frame's bytes in order with nothing between them: the packed form that recovery
    // audio is stored in.
    QByteArray concatenatedPCM() const;

    // Frames whose sample rate is below 1 count no time rather than dividing by zero.
    double capturedDurationSeconds() const;

    // Rebuilds a recording from its packed form as 50 ms frames. Empty or odd-length bytes
    // cannot be 16-bit samples and are refused with audioCaptureFailed("Stored recovery audio is
    // invalid").
    static CapturedAudioSession
    restoreFromRecoveryAudio(const Uuid& id, const QByteArray& pcm, Date startedAt, std::string inputRoute,
                             const ContinuousClockSource& clock = *ContinuousClockSource::system());
};

} // namespace tolvane
