/*
 * Synthesises two cue tones as WAV data in memory and plays them on request. A Tone goes through
 * samples, which renders the PCM bytes, then wavData, which puts the header in front, then
 * makeCueTone, which hands the result to the SoundOutput. prepareCueSounds does this once and
 * stores both sounds in a process-wide holder, from which the accessors lend raw pointers. It must
 * run before the accessors can give anything but null to playCue.
 */
#include "app/CueTones.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace tolvane {

namespace CueTones {

namespace {

// About 3 ms at 44,100 Hz.
constexpr int attackSamples = 132;
constexpr double gain = 0.45;
constexpr double harmonicShare = 0.06;
// 1.01 rather than 1.06 although every partial also sounds its harmonic: the decay and the
// gain keep the peak far below full scale anyway.
constexpr double normaliserFactor = 1.01;

// Writes the low byte first whatever the host's byte order, as RIFF requires: 44100 is 0xAC44 and
// becomes 44 AC 00 00.
void appendU32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

void appendU16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

} // namespace

const Tone& recordingStartTone() {
    static const Tone tone{{{441.0, 1.0}, {294.7, 0.33}}, 150, 0.045};
    return tone;
}

const Tone& recordingDoneTone() {
    static const Tone tone{{{292.0, 1.0}}, 180, 0.06};
    return tone;
}

QByteArray samples(const Tone& tone) {
    // The start tone's 150 ms give 6,615 samples, or 13,230 bytes; the done tone's 180 ms give
    // 7,938 samples. A length of zero or less yields an empty array.
    const auto count =
        static_cast<std::int64_t>(static_cast<double>(tone.lengthMilliseconds) * sampleRate / 1000.0);
    double amplitudes = 0;
    for (const auto& partial : tone.partials)
        amplitudes += partial.amplitude;
    const double normaliser = normaliserFactor * amplitudes;
    QByteArray bytes;
    if (count <= 0)
        return bytes;
    bytes.reserve(static_cast<qsizetype>(count * 2));
    for (std::int64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        double s = 0;
        for (const auto& [frequency, amplitude] : tone.partials)
            s += amplitude * std::sin(2 * std::numbers::pi * frequency * t) +
                 harmonicShare * amplitude * std::sin(2 * std::numbers::pi * (2 * frequency) * t);
        // A tone with no partials, or with amplitudes that sum to zero, comes out silent instead
        // of dividing by zero. The envelope falls to about 37 % after decaySeconds; the start tone
        // is near 3.6 % when it ends.
        double g = normaliser == 0 ? 0 : std::exp(-t / tone.decaySeconds) * s / normaliser;
        // The ramp rises from 0 at the first sample through 0.5 at sample 66, which spares the
        // tone an abrupt onset.
        if (i < attackSamples)
            g *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / attackSamples);
        g *= gain;
        // Clamped before the cast, because converting a double outside the 16-bit range is
        // undefined. Both ends scale by 32767, so -32768 never occurs.
        const double v = g >= 1 ? 32767.0 : std::max(g, -1.0) * 32767.0;
        const auto sample = static_cast<std::int16_t>(v);
        // Through the unsigned type the two bytes split cleanly for negative samples too: -2 is
        // 0xFFFE and is stored as FE FF.
        const auto raw = static_cast<std::uint16_t>(sample);
        bytes.append(static_cast<char>(raw & 0xFF));
        bytes.append(static_cast<char>(raw >> 8));
    }
    return bytes;
}

QByteArray wavData(const QByteArray& sampleBytes, std::uint32_t rate) {
    const auto dataSize = static_cast<std::uint32_t>(sampleBytes.size());
    QByteArray out;
    out.reserve(44 + sampleBytes.size());
    out.append("RIFF", 4);
    // The RIFF size counts everything after its own first eight bytes: the other 36 header bytes
    // plus the data, so 13,266 for the start tone.
    appendU32(out, 36 + dataSize);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendU32(out, 16);
    appendU16(out, 1);
    appendU16(out, 1);
    appendU32(out, rate);
    // Bytes per second: one channel of two-byte samples, so 88,200 at a rate of 44,100.
    appendU32(out, rate * 2);
    appendU16(out, 2);
    appendU16(out, 16);
    out.append("data", 4);
    appendU32(out, dataSize);
    out.append(sampleBytes);
    return out;
}

std::unique_ptr<Sound> makeCueTone(SoundOutput& output, const Tone& tone) {
    auto sound = output.makeSound(wavData(samples(tone), sampleRate));
    if (sound)
        sound->setVolume(volume);
    return sound;
}

} // namespace CueTones

namespace {

struct CueSounds {
    std::once_flag once;
    std::unique_ptr<Sound> start;
    std::unique_ptr<Sound> done;
};

// Kept until the process ends: the pill may play a cue during shutdown.
CueSounds& cueSounds() {
    static auto* sounds = new CueSounds;
    return *sounds;
}

} // namespace

void prepareCueSounds(SoundOutput& output) {
    auto& sounds = cueSounds();
    // A null sound still counts as done. Only an exception leaves the flag unset, and a later call
    // would then try again.
    std::call_once(sounds.once, [&] {
        sounds.start = CueTones::makeCueTone(output, CueTones::recordingStartTone());
        sounds.done = CueTones::makeCueTone(output, CueTones::recordingDoneTone());
    });
}

// The holder keeps ownership, so callers must not delete the pointer.
Sound* recordingStartCue() {
    return cueSounds().start.get();
}
Sound* recordingDoneCue() {
    return cueSounds().done.get();
}

void playCue(Sound* cue) {
    if (!cue)
        return;
    if (cue->isPlaying())
        cue->stop();
    cue->play();
}

} // namespace tolvane
