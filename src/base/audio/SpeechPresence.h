#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane {

// Whether a recording holds speech at all, judged from the loudness of its 20 ms frames: a
// frame counts as voiced when it stands well above both an absolute floor and the take's own
// background (its quietest frames), and speech needs enough voiced frames, some of them in a
// row as a syllable's vowel is. A steady hum, a fan, a key's click or a silent microphone
// never pass; a single short word does. Fed in pieces as audio arrives, or all at once.
class SpeechPresence {
public:
    // The figures the judgement uses, tuned on recordings of silence, room noise, typing and
    // short words (see the table test beside it).
    static constexpr int frameMilliseconds = 20;
    static constexpr double absoluteFloorDecibels = -52.0; // below this nothing is a voice
    static constexpr double aboveBackgroundDecibels = 12.0;
    static constexpr double backgroundPercentile = 0.10;
    static constexpr int minimumVoicedFrames = 8; // 160 ms in all
    static constexpr int minimumVoicedRun = 4;    // 80 ms in a row

    explicit SpeechPresence(int sampleRate = 16000);

    // Signed 16-bit samples, in order.
    void add(std::span<const std::int16_t> samples);
    // Packed little-endian 16-bit samples; an odd last byte is ignored.
    void addBytes(std::span<const std::uint8_t> pcm16);

    bool holdsSpeech() const;
    // How much of what was heard counts as voiced, in milliseconds (for logs and tuning).
    int voicedMilliseconds() const;
    double backgroundDecibels() const;

    static bool holdsSpeech(std::span<const std::int16_t> samples, int sampleRate = 16000);

private:
    void closeFrame();
    std::vector<bool> voicedFrames() const;

    std::size_t frameSamples_;
    std::vector<std::int16_t> pending_;
    std::vector<double> frameDecibels_;
    mutable bool decided_ = false; // once speech was heard, later frames cannot undo it
};

} // namespace tolvane
