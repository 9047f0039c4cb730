/*
 * Checks the generated cue sounds twice: as WAV bytes, and as sounds made and played through a
 * fake output. The byte test builds samples from a tone, wraps them in a header and reads the
 * header fields back. The playback test goes through the shared start and done cues, which are
 * null until prepareCueSounds has run, so its steps depend on their order.
 */
#include <cstdint>
#include <string>

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "app/CueTones.h"
#include "support/FakeSoundOutput.h"

namespace tolvane {
namespace {

// Reads four bytes as a little-endian number, starting from the highest byte: 44 AC 00 00 gives
// 0xAC44, which is 44100. The cast to an unsigned byte matters, since a negative char would
// otherwise fill the upper bits with ones. The caller must make sure that at + 3 lies inside the
// array.
std::uint32_t u32At(const QByteArray& bytes, int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

TEST(CueTones, TheWavBytesArePinned) {
    struct Case {
        const char* name;
        const CueTones::Tone& tone;
        std::uint32_t dataSize;
        const char* sha256;
    };
    // The sizes follow from 16-bit mono at 44100 Hz: 13230 bytes are 6615 samples or 0.15 s, and
    // 15876 bytes are 7938 samples or 0.18 s.
    const Case cases[] = {
        {"start", CueTones::recordingStartTone(), 13230,
         "b3efba0b5da091b6810e3e169698cb73ac0e2b3c93f7c8689ab04f2c67ca9a59"},
        {"done", CueTones::recordingDoneTone(), 15876,
         "5b8cd63674bc8729f34730155edeb15fee623ff600ff83298aef849ceac340d8"},
    };
    for (const auto& c : cases) {
        const QByteArray samples = CueTones::samples(c.tone);
        const QByteArray wav = CueTones::wavData(samples, CueTones::sampleRate);
        // A wrong size stops the test here, before the fixed offsets below are read.
        ASSERT_EQ(static_cast<std::uint32_t>(wav.size()), 44 + c.dataSize) << c.name;
        EXPECT_EQ(wav.left(4), "RIFF") << c.name;
        // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8 plus
        // the data.
        EXPECT_EQ(u32At(wav, 4), 36 + c.dataSize) << c.name;
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ") << c.name;
        EXPECT_EQ(u32At(wav, 24), 44100u) << c.name;
        EXPECT_EQ(u32At(wav, 28), 88200u) << c.name;
        EXPECT_EQ(wav.mid(36, 4), "data") << c.name;
        EXPECT_EQ(u32At(wav, 40), c.dataSize) << c.name;
        EXPECT_EQ(wav.mid(44), samples) << c.name;
        EXPECT_EQ(wav.mid(44, 2), QByteArray(2, '\0')) << c.name << ": the attack starts at 0";
        // The hash covers header and samples together, so even a changed rounding in the synthesis
        // shows up.
        EXPECT_EQ(QCryptographicHash::hash(wav, QCryptographicHash::Sha256).toHex().toStdString(), c.sha256)
            << c.name;
        // A PCM file any reader takes.
        const auto parsed = parsePcmWav(wav);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->samples, samples) << c.name;
    }
    // A tone that yields no samples still gives a complete header, with a data size of 0.
    const QByteArray silent =
        CueTones::wavData(CueTones::samples({{{440, 1}}, 0, 0.05}), CueTones::sampleRate);
    EXPECT_EQ(silent.size(), 44);
    EXPECT_EQ(u32At(silent, 40), 0u);
    EXPECT_EQ(u32At(silent, 4), 36u);
}

TEST(CueTones, BothCuesAreMadeOnceAtTheCueVolumeAndAReplayRestarts) {
    testing::FakeSoundOutput refusing;
    refusing.refuse = true;
    EXPECT_EQ(CueTones::makeCueTone(refusing, CueTones::recordingDoneTone()), nullptr);
    playCue(nullptr); // an absent cue stays silent

    // The cues outlive a single call, so this holds only if nothing earlier in the same process
    // has prepared them.
    EXPECT_EQ(recordingStartCue(), nullptr) << "nothing is made before the model starts";
    testing::FakeSoundOutput output;
    prepareCueSounds(output);
    // The second call must make nothing new; the count of two sounds below proves it.
    prepareCueSounds(output);
    ASSERT_EQ(output.sounds.size(), 2u);
    ASSERT_NE(recordingStartCue(), nullptr);
    ASSERT_NE(recordingDoneCue(), nullptr);
    EXPECT_EQ(output.sounds[0]->wav,
              CueTones::wavData(CueTones::samples(CueTones::recordingStartTone()), 44100));
    EXPECT_FLOAT_EQ(recordingStartCue()->volume(), 0.35f);
    EXPECT_FLOAT_EQ(recordingDoneCue()->volume(), 0.35f);

    playCue(recordingStartCue());
    playCue(recordingStartCue());
    EXPECT_TRUE(recordingStartCue()->isPlaying());
    EXPECT_EQ(output.sounds[0]->starts, 2) << "the second press restarts the cue from its start";
    EXPECT_EQ(output.sounds[1]->starts, 0);
}

} // namespace
} // namespace tolvane
