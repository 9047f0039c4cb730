/*
 * Checks that captured 16-bit PCM frames can be measured, packed into one run of bytes and cut
 * back into frames without loss. The helpers samples() and frame() build patterned input. The
 * tests feed it to a CapturedAudioSession directly through its frames, or pass packed bytes to
 * restoreFromRecoveryAudio and compare the rebuilt session with the input. Sizes are in bytes and
 * counts in samples, so a factor of two runs through the numbers.
 */
#include "model/CapturedAudio.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "model/WendralError.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Distinct byte values, so a reordered or dropped byte shows.
QByteArray samples(qsizetype byteCount, int seed = 0) {
    // The storage starts uninitialized, which works because the loop writes each index. As 7 is
    // odd, the pattern passes through 256 different values before it repeats.
    QByteArray bytes(byteCount, Qt::Uninitialized);
    for (qsizetype i = 0; i < byteCount; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

CapturedAudioFrame frame(QByteArray bytes, std::int64_t sampleRate = 16000) {
    CapturedAudioFrame f;
    // The count has to be taken before the move on the next line, which gives the bytes away. Two
    // bytes make one sample.
    f.sampleCount = bytes.size() / 2;
    f.pcm16LittleEndian = std::move(bytes);
    f.sampleRate = sampleRate;
    return f;
}

const Date start = Date{} + 1'700'000'000s;

TEST(CapturedAudioSessionTest, EmptyRecordingHasNoAudio) {
    CapturedAudioSession session;
    EXPECT_EQ(session.capturedDurationSeconds(), 0.0);
    EXPECT_TRUE(session.concatenatedPCM().isEmpty());
}

TEST(CapturedAudioSessionTest, DurationSkipsFramesWithoutARate) {
    CapturedAudioSession session;
    // 16000 bytes are 8000 samples, or 0.5 s at 16000 Hz, and 800 bytes are 400 samples, or 0.025
    // s. The frames with rates 0 and -5 add nothing to the sum.
    session.frames = {frame(samples(16000)), frame(samples(3200), 0), frame(samples(3200), -5),
                      frame(samples(800))};
    EXPECT_DOUBLE_EQ(session.capturedDurationSeconds(), 0.5 + 0.025);
}

TEST(CapturedAudioSessionTest, PacksFramesInOrderWithNothingBetween) {
    CapturedAudioSession session;
    session.frames = {frame(samples(6, 1)), frame(samples(0)), frame(samples(4, 2))};
    EXPECT_EQ(session.concatenatedPCM(), samples(6, 1) + samples(4, 2));
}

struct RebuildCase {
    qsizetype bytes;
    std::vector<std::int64_t> frameSamples;
};

TEST(CapturedAudioSessionTest, RebuildsFiftyMillisecondFrames) {
    // Fifty milliseconds at 16000 Hz is 800 samples, or 1600 bytes. What remains forms a shorter
    // last frame: 1602 bytes leave one sample over, and 4000 bytes give 800 + 800 + 400.
    const std::vector<RebuildCase> cases{
        {2, {1}},
        {1600, {800}},
        {1602, {800, 1}},
        {4000, {800, 800, 400}},
    };
    const Uuid id = Uuid::random();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray packed = samples(c.bytes);
        ManualContinuousClock clock(ContinuousInstant{} + 42s);
        auto session =
            CapturedAudioSession::restoreFromRecoveryAudio(id, packed, start, "Encrypted recovery", clock);
        std::vector<std::int64_t> counts;
        for (const auto& f : session.frames) {
            counts.push_back(f.sampleCount);
            EXPECT_EQ(f.pcm16LittleEndian.size(), f.sampleCount * 2);
            EXPECT_EQ(f.sampleRate, 16000);
            EXPECT_EQ(f.channelCount, 1);
            EXPECT_EQ(f.capturedAt, clock.now());
        }
        EXPECT_EQ(counts, c.frameSamples);
        EXPECT_EQ(session.id, id);
        EXPECT_EQ(session.inputRoute, "Encrypted recovery");
        EXPECT_EQ(session.startedAt, start);
        // One sample lasts 1/16000 s, which is exactly 62,500 ns, so integers suffice. For 1602
        // bytes, 801 samples give 50,062,500 ns.
        EXPECT_EQ(session.endedAt - session.startedAt, std::chrono::nanoseconds(c.bytes / 2 * 62'500));
        EXPECT_EQ(session.concatenatedPCM(), packed);
    }
}

TEST(CapturedAudioSessionTest, RefusesBytesThatCannotBeSamples) {
    for (qsizetype size : {0, 1, 3, 1601}) {
        SCOPED_TRACE(size);
        try {
            CapturedAudioSession::restoreFromRecoveryAudio(Uuid::random(), samples(size), start,
                                                           "Encrypted recovery");
            // Reached only when no exception was thrown, so a session built from bad bytes fails
            // the test.
            ADD_FAILURE() << "rebuilt";
        } catch (const WendralError& error) {
            EXPECT_EQ(error, WendralError::audioCaptureFailed("Stored recovery audio is invalid"));
            EXPECT_EQ(error.userMessage(), "Microphone capture failed: Stored recovery audio is invalid");
        }
    }
}

TEST(CapturedAudioSessionTest, PackingAndRebuildingKeepEverySample) {
    CapturedAudioSession live;
    // The sizes add up to 4842 bytes, which rebuild as three frames of 1600 and one of 42. Frame
    // borders are therefore not kept, and the test compares bytes and total duration instead.
    live.frames = {frame(samples(640, 3)), frame(samples(2, 9)), frame(samples(3200, 5)),
                   frame(samples(1000, 1))};
    const QByteArray packed = live.concatenatedPCM();
    auto rebuilt =
        CapturedAudioSession::restoreFromRecoveryAudio(Uuid::random(), packed, start, "Encrypted recovery");
    EXPECT_EQ(rebuilt.concatenatedPCM(), packed);
    EXPECT_DOUBLE_EQ(rebuilt.capturedDurationSeconds(), live.capturedDurationSeconds());
    // Writing i + 1 on the left leaves out the last, shorter frame and avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < rebuilt.frames.size(); ++i)
        EXPECT_EQ(rebuilt.frames[i].pcm16LittleEndian.size(), 1600);
}

} // namespace
} // namespace tolvane
