#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/audio/SpeechPresence.h"

namespace tolvane {
namespace {

constexpr int rate = 16000;
using Samples = std::vector<double>; // -1...1

Samples silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * rate), 0.0);
}

// White noise passed through a one-pole low-pass: a fan's or a room's steady rumble.
Samples noise(double seconds, double rms, unsigned seed = 7) {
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

Samples hum(double seconds, double amplitude) {
    Samples out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin(2 * std::numbers::pi * 50.0 * static_cast<double>(i) / rate);
    return out;
}

// A voiced syllable: a 120 Hz glottal tone with its harmonics under a rise-and-fall envelope.
Samples vowel(double seconds, double amplitude) {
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
Samples click(double amplitude) {
    return noise(0.010, amplitude, 11);
}

Samples then(std::initializer_list<Samples> parts) {
    Samples out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Adds `over` into `under` from `at` seconds.
Samples mixed(Samples under, const Samples& over, double at) {
    const auto start = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < over.size() && start + i < under.size(); ++i)
        under[start + i] += over[i];
    return under;
}

std::vector<std::int16_t> pcm(const Samples& samples, double offset = 0) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (const double s : samples)
        out.push_back(static_cast<std::int16_t>(std::clamp((s + offset) * 32767.0, -32768.0, 32767.0)));
    return out;
}

struct PresenceCase {
    std::string name;
    Samples audio;
    bool speech;
    double dcOffset = 0;
};

class Presence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(Presence, TellsSpeechFromEverythingElse) {
    const auto& c = GetParam();
    const auto samples = pcm(c.audio, c.dcOffset);
    EXPECT_EQ(SpeechPresence::holdsSpeech(samples, rate), c.speech);
    // Fed in the capture's uneven pieces, the judgement is the same.
    SpeechPresence pieces(rate);
    for (std::size_t at = 0; at < samples.size(); at += 333)
        pieces.add(std::span(samples).subspan(at, std::min<std::size_t>(333, samples.size() - at)));
    EXPECT_EQ(pieces.holdsSpeech(), c.speech);
}

INSTANTIATE_TEST_SUITE_P(
    SpeechPresence, Presence,
    ::testing::Values(
        PresenceCase{"digitalSilence", silence(1.0), false}, PresenceCase{"nothingAtAll", {}, false},
        PresenceCase{"aMicrophonesOwnHiss", noise(1.0, 0.0005), false},
        // A held DC offset (a cheap microphone) is no sound.
        PresenceCase{"constantOffset", silence(1.0), false, 0.1},
        PresenceCase{"roomNoise", noise(2.0, 0.01), false}, PresenceCase{"loudFan", noise(2.0, 0.05), false},
        PresenceCase{"mainsHum", hum(2.0, 0.05), false},
        PresenceCase{"oneKeyClick", then({silence(0.3), click(0.5), silence(0.3)}), false},
        PresenceCase{"typing",
                     then({click(0.5), silence(0.09), click(0.5), silence(0.12), click(0.4), silence(0.08),
                           click(0.5), silence(0.1), click(0.5), silence(0.1), click(0.5)}),
                     false},
        // Too short for a syllable: a tap on the key with a breath in it.
        PresenceCase{"aSixtyMillisecondBlip", then({silence(0.2), vowel(0.06, 0.3), silence(0.2)}), false},
        PresenceCase{"aShortWordInSilence", then({silence(0.3), vowel(0.35, 0.3), silence(0.3)}), true},
        PresenceCase{"aShortWordInRoomNoise", mixed(noise(1.5, 0.01), vowel(0.35, 0.3), 0.5), true},
        PresenceCase{"aQuietWordOverAFan", mixed(noise(1.5, 0.01), vowel(0.35, 0.15), 0.5), true},
        PresenceCase{"aWordWithAnOffset", then({silence(0.3), vowel(0.35, 0.3), silence(0.3)}), true, 0.1},
        PresenceCase{"speechFromStartToEnd", then({vowel(0.3, 0.3), vowel(0.2, 0.1), vowel(0.3, 0.3)}),
                     true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tolvane
