#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/audio/SpeechPresence.h"
#include "support/SoundFixtures.h"

namespace tolvane {
namespace {

using namespace testing::sound;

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
    // And so it is for an engine that asks after every piece, as it does for each partial: a
    // take ended by a release and one ended by a chord get the same answer.
    SpeechPresence asked(rate);
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        asked.add(std::span(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        (void)asked.holdsSpeech();
    }
    EXPECT_EQ(asked.holdsSpeech(), c.speech);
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
        // The start cue played at key down and heard back by the microphone, nothing said.
        PresenceCase{"ourStartCueHeardBack", then({silence(0.02), startCue(1.0), silence(0.03)}), false},
        PresenceCase{"ourStartCueAtHalfVolume", then({silence(0.013), startCue(0.5), silence(0.04)}), false},
        // A device's first frames are silent before the room's noise starts.
        PresenceCase{"roomNoiseAfterASilentStart", then({silence(0.04), noise(2.0, 0.01)}), false},
        PresenceCase{"quietSpeechWithoutAPause", quietSpeechWithoutAPause(), true},
        PresenceCase{"speechFromStartToEnd", then({vowel(0.3, 0.3), vowel(0.2, 0.1), vowel(0.3, 0.3)}),
                     true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace tolvane
