#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>

#include "platform/SoundOutput.h"

namespace tolvane {

// The two short tones that mark a dictation's start and its end. The program ships no sound
// files: each tone is synthesised from a few partials once and kept as a sound in memory.
namespace CueTones {

struct Partial {
    double frequency = 0; // hertz
    double amplitude = 0; // relative
};

struct Tone {
    std::vector<Partial> partials;
    int lengthMilliseconds = 0;
    double decaySeconds = 0;
};

inline constexpr int sampleRate = 44100;
inline constexpr float volume = 0.35f;

const Tone& recordingStartTone();
const Tone& recordingDoneTone();

// Signed 16-bit little-endian mono samples at 44,100 Hz: each partial with its second harmonic
// at 6 %, decaying exponentially, a 132-sample raised-cosine attack, at a gain of 0.45.
QByteArray samples(const Tone& tone);
// A 44-byte RIFF/WAVE header (16-bit mono PCM) followed by the samples unchanged.
QByteArray wavData(const QByteArray& sampleBytes, std::uint32_t rate);
// The tone as a sound at the cue volume; none when the output cannot make one of the data.
std::unique_ptr<Sound> makeCueTone(SoundOutput& output, const Tone& tone);

} // namespace CueTones

// Makes both cue sounds once per process, on first call; later calls do nothing. A cue the
// output could not make stays silent for the rest of the process. Call on the main thread.
void prepareCueSounds(SoundOutput& output);
// The cues; none before prepareCueSounds() or when the output refused the data.
Sound* recordingStartCue();
Sound* recordingDoneCue();
// Plays a cue from its start, cutting itself off when it still sounds; nothing when absent.
void playCue(Sound* cue);

} // namespace tolvane
