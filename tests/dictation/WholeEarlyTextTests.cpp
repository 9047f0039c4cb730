// The partial standing at the release is written at once only when it heard every word: a
// sentence cut short never reaches the field.
#include <gtest/gtest.h>

#include <optional>

#include "dictation/WholeEarlyText.h"
#include "support/SoundFixtures.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using namespace testing::sound;

const ContinuousInstant captureStart{10s};

// The take in 50 ms frames, each stamped as the capture stamps them.
CapturedAudioSession recording(const Samples& audio) {
    CapturedAudioSession session;
    const QByteArray bytes = pcmBytes(audio);
    constexpr qsizetype frameBytes = 800 * 2;
    for (qsizetype at = 0; at < bytes.size(); at += frameBytes) {
        CapturedAudioFrame frame;
        frame.pcm16LittleEndian = bytes.mid(at, frameBytes);
        frame.sampleCount = frame.pcm16LittleEndian.size() / 2;
        frame.capturedAt = captureStart + std::chrono::milliseconds(at / 2 * 1000 / rate);
        session.frames.push_back(frame);
    }
    return session;
}

struct EarlyCase {
    const char* name;
    Samples audio;
    // Where the engine says its decode heard, in seconds; none: it cannot say, and its partial
    // came `arrivedAfter` the capture began.
    std::optional<double> heardSeconds;
    std::chrono::milliseconds arrivedAfter;
    bool whole;
};

// One second of speech that ends 1.5 s into the take.
Samples spoken(double quietAfter, Samples tail = {}) {
    Samples audio = then({noise(0.5, 0.002), mixed(noise(1.0, 0.002), syllables(1.0, 0.3), 0), noise(quietAfter, 0.002)});
    audio.insert(audio.end(), tail.begin(), tail.end());
    return audio;
}

class WholeEarly : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(WholeEarly, OnlyAPartialThatHeardTheSpeechEndIsWholeTake) {
    const auto& c = GetParam();
    SpeechPartial partial{"words", false, captureStart + c.arrivedAfter};
    if (c.heardSeconds)
        partial.heardSampleCount = static_cast<std::int64_t>(*c.heardSeconds * rate);
    EXPECT_EQ(WholeEarlyText::holdsTheTake(recording(c.audio), partial), c.whole);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeEarly,
    ::testing::Values(
        // The engine says what its decode heard.
        EarlyCase{"heardIntoThePause", spoken(0.6), 1.9, 0ms, true},
        EarlyCase{"heardOnlyTheLastSyllableItself", spoken(0.6), 1.55, 0ms, false},
        EarlyCase{"releasedOnTheLastWord", spoken(0.0), 1.5, 0ms, false},
        EarlyCase{"aKeyClickAfterThePauseIsNoWord", spoken(0.6, click(0.5)), 1.9, 0ms, true},
        EarlyCase{"nothingSaid", noise(2.0, 0.002), 0.4, 0ms, true},
        // It cannot: the partial's arrival tells how much of the audio it can have heard.
        EarlyCase{"arrivedWellAfterTheSpeechEnded", spoken(0.8), std::nullopt, 2100ms, true},
        EarlyCase{"arrivedJustAfterTheSpeechEnded", spoken(0.8), std::nullopt, 1700ms, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane
