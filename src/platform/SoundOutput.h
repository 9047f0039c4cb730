#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QByteArray>

#include "platform/Capability.h"

namespace tolvane {

// One short sound held in memory, played from its start each time.
class Sound {
public:
    virtual ~Sound() = default;

    // Linear, 0 to 1; values outside are clamped.
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    virtual bool isPlaying() const = 0;
    // Starts from the beginning; a sound still playing is cut off first.
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The integer or float PCM inside a WAV file.
struct PcmWav {
    enum class SampleFormat { uint8, int16, int32, float32 };

    SampleFormat sampleFormat = SampleFormat::int16;
    int channels = 1;
    int sampleRate = 44100;
    // Whole frames only: a torn last frame is left out.
    QByteArray samples;
};

// Reads a RIFF/WAVE file of PCM samples (8-bit unsigned; 16- or 32-bit signed; 32-bit float),
// skipping chunks it does not need. None for anything else, for a file without a format or
// data chunk, or for implausible numbers; a data chunk longer than the file is taken as far
// as it goes.
std::optional<PcmWav> parsePcmWav(const QByteArray& wav);

// Plays sounds on the desktop's default output.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Whether a sound can be heard here; otherwise a sentence saying what is missing.
    virtual Capability probe() = 0;
    // A sound of the WAV bytes, at volume 1; none when the bytes are no WAV it can play. Without
    // an output device the sound still exists and plays silently.
    virtual std::unique_ptr<Sound> makeSound(const QByteArray& wav) = 0;
};

} // namespace tolvane
