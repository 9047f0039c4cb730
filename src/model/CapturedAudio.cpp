#include "model/CapturedAudio.h"

#include <chrono>

#include "model/WendralError.h"

namespace tolvane {

namespace {
constexpr std::int64_t recoverySampleRate = 16000;
constexpr qsizetype recoveryFrameBytes = 1600; // 800 samples, 50 ms
} // namespace

QByteArray CapturedAudioSession::concatenatedPCM() const {
    qsizetype total = 0;
    for (const auto& frame : frames)
        total += frame.pcm16LittleEndian.size();
    QByteArray packed;
    packed.reserve(total);
    for (const auto& frame : frames)
        packed.append(frame.pcm16LittleEndian);
    return packed;
}

double CapturedAudioSession::capturedDurationSeconds() const {
    double seconds = 0;
    // Each frame is divided by its own rate, so 800 samples at 16000 add 0.05 s whatever the other
    // frames use.
    for (const auto& frame : frames)
        if (frame.sampleRate >= 1)
            seconds += static_cast<double>(frame.sampleCount) / static_cast<double>(frame.sampleRate);
    return seconds;
}

CapturedAudioSession CapturedAudioSession::restoreFromRecoveryAudio(const Uuid& id, const QByteArray& pcm,
                                                                    Date startedAt, std::string inputRoute,
                                                                    const ContinuousClockSource& clock) {
    if (pcm.isEmpty() || pcm.size() % 2 != 0)
        throw WendralError::audioCaptureFailed("Stored recovery audio is invalid");

    CapturedAudioSession session;
    session.id = id;
    session.startedAt = startedAt;
    session.inputRoute = std::move(inputRoute);
    // Rounded up for a short last frame: 4000 bytes give (4000 + 1599) / 1600 = 3 frames, of 1600,
    // 1600 and 800 bytes.
    session.frames.reserve(
        static_cast<std::size_t>((pcm.size() + recoveryFrameBytes - 1) / recoveryFrameBytes));
    for (qsizetype offset = 0; offset < pcm.size(); offset += recoveryFrameBytes) {
        CapturedAudioFrame frame;
        // mid() stops at the end of the bytes. The total and the frame size are both even, so a
        // short last frame still holds whole samples.
        frame.pcm16LittleEndian = pcm.mid(offset, recoveryFrameBytes);
        frame.sampleRate = recoverySampleRate;
        frame.channelCount = 1;
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        frame.capturedAt = clock.now();
        session.frames.push_back(std::move(frame));
    }
    // One sample at 16 kHz is exactly 62.5 µs, so the end is computed in whole nanoseconds.
    const std::int64_t samples = pcm.size() / 2;
    // For 32000 bytes, 16000 samples times 62500 ns make exactly one second.
    const std::chrono::nanoseconds length(samples * (1'000'000'000 / recoverySampleRate));
    session.endedAt = startedAt + std::chrono::duration_cast<Date::duration>(length);
    return session;
}

} // namespace tolvane
