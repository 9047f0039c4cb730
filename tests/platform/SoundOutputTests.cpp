/*
 * Builds small WAV files in memory and checks which of them the parser accepts and which sample
 * bytes it returns, then checks how the sound output behaves on a machine without an audio device.
 * The helpers nest: numbers go into chunks, and chunks into a RIFF file with its total size. A
 * table case can therefore spoil one field and leave the rest valid.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "platform/SoundOutput.h"
#include "platform/linux/audio/QtSoundOutput.h"

namespace tolvane {
namespace {

// Lowest byte first, as WAV requires: 44100 is 0xAC44 and becomes 44 AC 00 00.
QByteArray le32(std::uint32_t value) {
    QByteArray out;
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
    return out;
}
// A 16-bit value has zeros in the upper half, so the first two of the four bytes are the whole
// number.
QByteArray le16(std::uint16_t value) {
    return le32(value).left(2);
}

// The body is 16 bytes long. Bytes per second and bytes per frame are derived: mono 16-bit at
// 44100 gives 88200 and 2.
QByteArray fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
           le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
}
// The size counts the four letters of WAVE and the chunks, but not RIFF or the size field itself.
QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks;
}

TEST(PcmWav, ReadsWhatItCanPlayAndRefusesTheRest) {
    // The explicit length makes this exactly six bytes, without the literal's terminating zero.
    const QByteArray samples("\x01\x02\x03\x04\x05\x06", 6);
    const QByteArray mono16 = fmtChunk(1, 1, 44100, 16);
    struct Case {
        const char* name;
        QByteArray wav;
        std::optional<QByteArray> samples; // none: refused
    };
    // A stereo 16-bit frame has 4 bytes, so of 6 bytes the torn case keeps 4. A chunk of odd
    // length is followed by a padding byte its size does not count. The size 0xFFFFFFF0 lies close
    // to the 32-bit limit, where adding to it could wrap round to a position inside the file.
    const std::vector<Case> cases = {
        {"plain", riff(mono16 + "data" + le32(6) + samples), samples},
        {"a chunk before the format, padded to even length",
         riff("LIST" + le32(3) + "abc" + QByteArray(1, '\0') + mono16 + "data" + le32(6) + samples), samples},
        {"data longer than the file", riff(mono16 + "data" + le32(1000) + samples), samples},
        {"a torn last frame", riff(fmtChunk(1, 2, 8000, 16) + "data" + le32(6) + samples), samples.left(4)},
        {"empty data", riff(mono16 + "data" + le32(0)), QByteArray()},
        {"float", riff(fmtChunk(3, 1, 48000, 32) + "data" + le32(4) + samples.left(4)), samples.left(4)},
        {"nothing", QByteArray(), std::nullopt},
        {"not RIFF", "RIFX" + riff(mono16).mid(4), std::nullopt},
        {"data before the format", riff("data" + le32(6) + samples + mono16), std::nullopt},
        {"no data", riff(mono16), std::nullopt},
        {"compressed", riff(fmtChunk(2, 1, 44100, 4) + "data" + le32(6) + samples), std::nullopt},
        {"24-bit", riff(fmtChunk(1, 1, 44100, 24) + "data" + le32(6) + samples), std::nullopt},
        {"no channels", riff(fmtChunk(1, 0, 44100, 16) + "data" + le32(6) + samples), std::nullopt},
        {"absurd rate", riff(fmtChunk(1, 1, 5, 16) + "data" + le32(6) + samples), std::nullopt},
        {"short format", riff("fmt " + le32(8) + mono16.mid(8, 8) + "data" + le32(6) + samples),
         std::nullopt},
        {"huge chunk before data", riff("JUNK" + le32(0xFFFFFFF0u) + mono16), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parsePcmWav(c.wav);
        // Must stop the test on a mismatch, because the comparison below dereferences the expected
        // samples.
        ASSERT_EQ(parsed.has_value(), c.samples.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->samples, *c.samples) << c.name;
        }
    }
    const auto stereo = parsePcmWav(riff(fmtChunk(1, 2, 8000, 16) + "data" + le32(4) + samples.left(4)));
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->channels, 2);
    EXPECT_EQ(stereo->sampleRate, 8000);
    EXPECT_EQ(stereo->sampleFormat, PcmWav::SampleFormat::int16);
}

TEST(QtSoundOutput, WithoutAnOutputASoundStaysSilentAndSaysSoOnce) {
    QtSoundOutput output;
    if (output.probe().available)
        GTEST_SKIP() << "an output device exists here; the audio tests play through it";
    EXPECT_NE(output.probe().reason.find("No sound output was found"), std::string::npos);
    LogCapture logs;
    EXPECT_EQ(output.makeSound("RIFF"), nullptr);
    // A readable file yields a sound even without a device, so callers can play it as usual; a
    // null result means the data was unusable.
    auto sound = output.makeSound(riff(fmtChunk(1, 1, 44100, 16) + "data" + le32(2) + QByteArray(2, '\0')));
    ASSERT_TRUE(sound);
    sound->setVolume(1.5f);
    // Volume is held to at most 1.0, so 1.5 reads back as 1.0.
    EXPECT_FLOAT_EQ(sound->volume(), 1.0f);
    sound->play();
    sound->play();
    EXPECT_FALSE(sound->isPlaying());
    // The plays run on the output's own thread; a probe asked there after them answers once
    // both have run.
    EXPECT_FALSE(output.probe().available);
    const auto lines = logs.messages("SoundOutput");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "No sound output device: the sound stays silent");
}

} // namespace
} // namespace tolvane
