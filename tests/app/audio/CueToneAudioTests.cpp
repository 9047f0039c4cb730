// Beside the private PulseAudio server of scripts/with-pulseaudio: a cue played through the
// real output is recorded from the null sink's monitor.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <QProcess>
#include <gtest/gtest.h>

#include "app/CueTones.h"
#include "platform/linux/audio/QtSoundOutput.h"
#include "support/EventLoop.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

bool soundServerAnswers() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

int peakOf(const QByteArray& pcm, qsizetype from = 0) {
    int peak = 0;
    for (qsizetype i = from - from % 2; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[i]) |
                                                      static_cast<std::uint8_t>(pcm[i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

TEST(CueToneAudio, TheStartCueSoundsAtItsVolume) {
    if (!soundServerAnswers())
        GTEST_SKIP() << "no sound server answers; run under scripts/with-pulseaudio";
    QtSoundOutput output;
    ASSERT_TRUE(output.probe().available) << output.probe().reason;
    auto cue = CueTones::makeCueTone(output, CueTones::recordingStartTone());
    ASSERT_TRUE(cue);

    QProcess recorder;
    QByteArray recorded;
    QObject::connect(&recorder, &QProcess::readyReadStandardOutput,
                     [&] { recorded += recorder.readAllStandardOutput(); });
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                    QStringLiteral("--device=tolvane_speaker.monitor")});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    // The monitor hears the sink's silence as soon as the stream runs.
    ASSERT_TRUE(testing::waitUntil([&] { return recorded.size() > 4410; }, 10s))
        << "the monitor records nothing";
    const qsizetype before = recorded.size();

    playCue(cue.get());
    EXPECT_TRUE(testing::waitUntil([&] { return cue->isPlaying(); }, 5s));
    ASSERT_TRUE(testing::waitUntil([&] { return !cue->isPlaying(); }, 10s)) << "the cue never ended";
    // Until the tone has come through and a tenth of a second of quiet follows it.
    const bool heard = testing::waitUntil(
        [&] {
            if (peakOf(recorded, before) < 1000)
                return false;
            const qsizetype tail = 4410 * 2;
            return recorded.size() - before > tail && peakOf(recorded.right(tail)) < 200;
        },
        10s);
    recorder.kill();
    recorder.waitForFinished(5000);
    ASSERT_TRUE(heard) << "recorded peak " << peakOf(recorded, before);

    const double expected = CueTones::volume * peakOf(CueTones::samples(CueTones::recordingStartTone()));
    // The tone decays from its attack, so its peak lies in its first milliseconds, which the
    // sound server may shave as the stream starts (one run in a few heard 86 % of it). The
    // bounds still tell the cue volume from full scale or from a cue played twice as loud.
    const int heardPeak = peakOf(recorded, before);
    EXPECT_GE(heardPeak, expected * 0.75);
    EXPECT_LE(heardPeak, expected * 1.1);
}

} // namespace
} // namespace tolvane
