#include "dictation/WholeEarlyText.h"

#include <cstdint>
#include <span>

#include "base/audio/SpeechPresence.h"

namespace tolvane {

bool WholeEarlyText::holdsTheTake(const CapturedAudioSession& audio, const SpeechPartial& partial) {
    if (audio.frames.empty())
        return false;
    const std::int64_t rate = audio.frames.front().sampleRate;
    if (rate <= 0)
        return false;
    SpeechPresence presence(static_cast<int>(rate));
    for (const auto& frame : audio.frames) {
        // Another layout is not what the engine heard sample for sample: no claim is made.
        if (frame.sampleRate != rate || frame.channelCount != 1)
            return false;
        presence.addBytes(std::span(reinterpret_cast<const std::uint8_t*>(frame.pcm16LittleEndian.constData()),
                                    static_cast<std::size_t>(frame.pcm16LittleEndian.size())));
    }
    const std::int64_t endMilliseconds = presence.speechEndMilliseconds();
    if (endMilliseconds == 0)
        return true;
    const std::int64_t end = endMilliseconds * rate / 1000;
    if (partial.heardSampleCount)
        return *partial.heardSampleCount >= end + heardQuiet.count() * rate / 1000;
    // When the speech's end reached us: the frame holding it, and how far into it.
    std::int64_t start = 0;
    for (const auto& frame : audio.frames) {
        if (end <= start + frame.sampleCount) {
            const auto into = std::chrono::microseconds((end - start) * 1'000'000 / rate);
            return partial.receivedAt >= frame.capturedAt + into + partialLag;
        }
        start += frame.sampleCount;
    }
    return false;
}

} // namespace tolvane
