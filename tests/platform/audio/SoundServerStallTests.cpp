// Beside the private PulseAudio server of scripts/with-pulseaudio, stopped (SIGSTOP) as a
// Bluetooth headset changing profile stops it: nothing asked of the sound on the event loop
// waits for it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <QTimer>

#include "support/EventLoop.h"
#include "support/SoundServerPause.h"

#include "base/Log.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "platform/linux/audio/QtSoundOutput.h"

namespace tolvane {
namespace {

using testing::SoundServerPause;
using testing::waitUntil;

// 150 ms of a 440 Hz tone, 16-bit mono at 44.1 kHz.
QByteArray toneWav() {
    QByteArray samples;
    for (int i = 0; i < 6615; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        samples.append(static_cast<char>(value & 0xFF));
        samples.append(static_cast<char>((value >> 8) & 0xFF));
    }
    auto le = [](std::uint32_t v, int bytes) {
        QByteArray out;
        for (int b = 0; b < bytes; ++b)
            out.append(static_cast<char>((v >> (8 * b)) & 0xFF));
        return out;
    };
    const auto size = static_cast<std::uint32_t>(samples.size());
    return "RIFF" + le(36 + size, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(44100, 4) +
           le(88200, 4) + le(2, 2) + le(16, 2) + "data" + le(size, 4) + samples;
}

// The cue at key down (and its volume and stop), the input lists a take and the microphone
// permission read, and a new output's probe all return while the server is stopped; the event
// loop ticks on throughout; the cues asked for then are skipped once the server answers, not
// played late, and the next cue plays.
TEST(SoundServerStall, NothingOnTheEventLoopWaitsForTheSoundServer) {
    const QByteArray server = qgetenv("TOLVANE_PULSEAUDIO_PID");
    if (server.isEmpty())
        GTEST_SKIP() << "No private PulseAudio server; run this test through scripts/with-pulseaudio";
    QtSoundOutput output;
    ASSERT_TRUE(output.probe().available) << output.probe().reason;
    const auto cue = output.makeSound(toneWav());
    ASSERT_TRUE(cue);
    QtAudioInput input;
    ASSERT_TRUE(input.probe().available) << input.probe().reason;
    const auto microphone = input.defaultInputName();
    ASSERT_TRUE(microphone.has_value());
    cue->play();
    ASSERT_TRUE(waitUntil([&] { return cue->isPlaying(); }));

    LogCapture log;
    std::optional<SoundServerPause> pause(std::in_place, static_cast<pid_t>(server.toInt()));
    int ticksWhileStopped = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileStopped += pause && pause->stopped(); });
    timer.start();
    // Key down, as the pill plays it, then a second take's.
    cue->stop();
    cue->play();
    cue->setVolume(0.5f);
    cue->play();
    EXPECT_FLOAT_EQ(cue->volume(), 0.5f);
    EXPECT_TRUE(input.probe().available);
    EXPECT_EQ(input.defaultInputName(), microphone);
    EXPECT_TRUE(input.listing().defaultName.has_value()) << "the microphone permission reads this";
    // Longer than a cue may wait to start.
    EXPECT_TRUE(waitUntil([&] { return ticksWhileStopped >= 150; }));
    // A server that does not answer within the bound counts as an output; its cues are skipped.
    QtSoundOutput lateOutput;
    EXPECT_TRUE(lateOutput.probe().available);
    EXPECT_TRUE(pause->stopped()) << "something waited until the server answered again";
    EXPECT_GE(ticksWhileStopped, 150) << "the event loop stood still while the sound server did";
    pause.reset();

    const auto skipped = [&] {
        int count = 0;
        for (const auto& message : log.messages("SoundOutput"))
            count += message.find("A sound was skipped") != std::string::npos;
        return count;
    };
    EXPECT_TRUE(waitUntil([&] { return skipped() >= 2; })) << "a cue played late";
    EXPECT_FALSE(cue->isPlaying());
    cue->play();
    EXPECT_TRUE(waitUntil([&] { return cue->isPlaying(); }));
}

} // namespace
} // namespace tolvane
