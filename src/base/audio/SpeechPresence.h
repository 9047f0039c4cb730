#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

// The program's one measure of speech, used wherever it asks "is this speech" (the chord's
// gate, a release's quiet end, the engines' quiet tests, recovery's count of spoken seconds; the
// Whisper runtime is handed the same figures by `commandLineArgument`). Judged from the loudness
// of 20 ms frames: a frame counts as voiced when it stands well above both an absolute floor and
// the take's own background (its quietest frames, the room's level), and speech needs enough
// voiced frames, some of them in a row as a syllable's vowel is. A steady hum, a fan, a key's click, our own start cue heard back
// or a silent microphone never pass; a single short word does.
//
// The judgement is made at fixed points of the take (every few frames, counted from its
// start) and holds once made, and the take's end is judged as a whole: so the same audio gets
// the same answer whether it is fed in pieces as it arrives and asked about at every partial
// (an engine), or handed over at once when the take is over (a take kept without inserting).
// A quiet voice is judged against the pause before it, before its own quieter stretches are
// taken for the room's background.
class SpeechPresence {
public:
    // The figures the judgement uses, tuned on recordings of silence, room noise, typing and
    // short words (see the table test beside it).
    static constexpr int frameMilliseconds = 20;
    static constexpr double absoluteFloorDecibels = -52.0; // below this nothing is a voice
    static constexpr double aboveBackgroundDecibels = 12.0;
    static constexpr double backgroundPercentile = 0.10;
    static constexpr int minimumVoicedFrames = 8; // 160 ms in all
    // 80 ms in a row that hold their loudness within `syllableSpreadDecibels`, as a vowel
    // does. A struck sound dies away faster: our start cue loses about 4 dB every frame, so no
    // four frames of it stay that close, however the frames fall on it.
    static constexpr int minimumVoicedRun = 4;
    static constexpr double syllableSpreadDecibels = 6.0;
    // The first judgement needs this many frames, so that a device's few silent frames at
    // the stream's start are not taken for the room; then one every `checkpointFrames`, and
    // past `denseCheckpointsUntil` a little more apart as the take grows (a long silent take
    // costs a few hundred judgements, not one per frame).
    static constexpr int firstCheckpointFrames = 25;
    static constexpr int checkpointFrames = 10;
    static constexpr int denseCheckpointsUntil = 500;

    explicit SpeechPresence(int sampleRate = 16000);

    // Signed 16-bit samples, in order.
    void add(std::span<const std::int16_t> samples);
    // Packed little-endian 16-bit samples; an odd last byte is ignored.
    void addBytes(std::span<const std::uint8_t> pcm16);

    bool holdsSpeech() const;
    // Where the last syllable heard ends, in milliseconds from the start: the end of the last
    // run of voiced frames long enough to be one (0 when none is). A key's click at the end is
    // not taken for speech.
    int speechEndMilliseconds() const;
    // How much of what was heard counts as voiced, in milliseconds: in a noisy room only the
    // frames that stand above the room's own level, not every frame louder than a quiet one.
    int voicedMilliseconds() const;
    // How long the audio heard so far has ended without a voiced frame, in milliseconds; the
    // part of a frame still to come counts with the quiet before it.
    int trailingQuietMilliseconds() const;
    double backgroundDecibels() const;
    // Level a frame must pass to count as voiced: the louder of the floor and the background
    // raised by `aboveBackgroundDecibels`.
    double voicedThresholdDecibels() const;

    // The figures above as one JSON object, for a runtime that judges quiet itself.
    static std::string commandLineArgument();

    static bool holdsSpeech(std::span<const std::int16_t> samples, int sampleRate = 16000);

private:
    void closeFrame();
    std::vector<bool> voicedFrames() const;
    bool judgedSpeech() const;

    std::size_t frameSamples_;
    std::vector<std::int16_t> pending_;
    std::vector<double> frameDecibels_;
    bool decided_ = false; // speech heard at a checkpoint: later frames cannot undo it
    std::size_t nextCheckpoint_ = firstCheckpointFrames;
};

} // namespace tolvane
