#pragma once

// Short synthetic recordings for the tests that judge whether a take holds speech: silence,
// room noise, hum, clicks and voiced syllables, built the same way wherever they are used.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <vector>

#include <QByteArray>

namespace tolvane::testing::sound {

constexpr int rate = 16000;
using Samples = std::vector<double>; // -1...1

inline Samples silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * rate), 0.0);
}

// White noise passed through a one-pole low-pass: a fan's or a room's steady rumble.
inline Samples noise(double seconds, double rms, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Samples out(static_cast<std::size_t>(seconds * rate));
    double state = 0;
    for (double& s : out) {
        state = 0.9 * state + 0.1 * normal(random);
        s = state;
    }
    double power = 0;
    for (const double s : out)
        power += s * s;
    const double scale = rms / std::sqrt(power / static_cast<double>(out.size()));
    for (double& s : out)
        s *= scale;
    return out;
}

// Pink noise (equal power in every octave, as a room's air and fans sound) at `rms`.
inline Samples pink(double seconds, double rms, unsigned seed = 5) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Samples out(static_cast<std::size_t>(seconds * rate));
    // Three one-pole filters summed (Paul Kellet's economy filter): within 0.5 dB of pink above 40 Hz.
    double b0 = 0, b1 = 0, b2 = 0;
    for (double& s : out) {
        const double white = normal(random);
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        s = b0 + b1 + b2 + white * 0.1848;
    }
    double power = 0;
    for (const double s : out)
        power += s * s;
    const double scale = out.empty() ? 0 : rms / std::sqrt(power / static_cast<double>(out.size()));
    for (double& s : out)
        s *= scale;
    return out;
}

inline Samples hum(double seconds, double amplitude) {
    Samples out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin(2 * std::numbers::pi * 50.0 * static_cast<double>(i) / rate);
    return out;
}

// A voiced syllable: a 120 Hz glottal tone with its harmonics under a rise-and-fall envelope.
inline Samples vowel(double seconds, double amplitude) {
    Samples out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::sin(std::numbers::pi * t / seconds);
        double v = 0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(2 * std::numbers::pi * 120.0 * h * t) / h;
        out[i] = amplitude * envelope * v / 3.0;
    }
    return out;
}

// A key's click: 10 ms of loud noise.
inline Samples click(double amplitude) {
    return noise(0.010, amplitude, 11);
}

inline Samples then(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Adds `over` into `under` from `at` seconds.
inline Samples mixed(Samples under, const Samples& over, double at) {
    const auto start = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < over.size() && start + i < under.size(); ++i)
        under[start + i] += over[i];
    return under;
}

inline std::vector<std::int16_t> pcm(const Samples& samples, double offset = 0) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (const double s : samples)
        out.push_back(static_cast<std::int16_t>(std::clamp((s + offset) * 32767.0, -32768.0, 32767.0)));
    return out;
}

// Back-to-back syllables for `seconds`, each `amplitude` strong at its height.
inline Samples syllables(double seconds, double amplitude) {
    Samples out;
    while (static_cast<double>(out.size()) < seconds * rate) {
        const Samples one = vowel(0.22, amplitude);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Our own start cue as the microphone hears it back: 150 ms of 441 and 294.7 Hz with their
// octaves, dying away with a 45 ms time constant, at `volume` of the level it is played at.
inline Samples startCue(double volume) {
    Samples out(static_cast<std::size_t>(0.150 * rate));
    const std::pair<double, double> partials[] = {{441.0, 1.0}, {294.7, 0.33}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double s = 0;
        for (const auto& [frequency, amplitude] : partials)
            s += amplitude * std::sin(2 * std::numbers::pi * frequency * t) +
                 0.06 * amplitude * std::sin(2 * std::numbers::pi * 2 * frequency * t);
        out[i] = volume * 0.45 * std::exp(-t / 0.045) * s / (1.01 * 1.33);
    }
    return out;
}

// A quiet voice (about -40 dB at its syllables' height) that goes on without a pause over a
// breath of noise 10 dB below it, after the short silence before the first word.
inline Samples quietSpeechWithoutAPause(double seconds = 4.0) {
    return then({silence(0.25), mixed(noise(seconds, 0.003), syllables(seconds, 0.034), 0)});
}

// Packed little-endian 16-bit samples, as the capture delivers them.
inline QByteArray pcmBytes(const Samples& samples) {
    QByteArray out;
    for (const std::int16_t s : pcm(samples)) {
        const auto raw = static_cast<std::uint16_t>(s);
        out.append(static_cast<char>(raw & 0xff));
        out.append(static_cast<char>(raw >> 8));
    }
    return out;
}

} // namespace tolvane::testing::sound
