// The microphone stream on a real sound server (scripts/with-pulseaudio): open only while a
// take runs, and open soon enough after key down that speech starting right away is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "support/EventLoop.h"
#include "support/ExternalTools.h"
#include "support/SoundServerPause.h"

#include "model/WendralError.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {
namespace {

using testing::missingTool;
using testing::runTask;
using testing::runTool;
using testing::SoundServerPause;
using testing::waitUntil;
using namespace std::chrono_literals;

// How many capture streams this process holds on the server, as the desktop's microphone
// indicator would count them (the server's own loopback reads the input too; it is not ours).
int ourCaptureStreams() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    pactl.waitForFinished(5000);
    const QString listing = QString::fromUtf8(pactl.readAllStandardOutput());
    const QString ours =
        QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    int count = 0;
    for (const QString& block : listing.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts))
        count += block.contains(ours);
    return count;
}

bool soundServerAnswers() {
    return runTool(QStringLiteral("pactl"), {QStringLiteral("info")});
}

QCoro::Task<void> ignoreFrame(CapturedAudioFrame) {
    co_return;
}
QCoro::Task<void> ignoreError(std::exception_ptr) {
    co_return;
}

TEST(CaptureStream, NoStreamIsOpenWhileIdleOrAfterATake) {
    if (!soundServerAnswers())
        GTEST_SKIP() << "No PulseAudio server answers; run this test through scripts/with-pulseaudio";
    auto input = std::make_shared<QtAudioInput>();
    ASSERT_TRUE(input->probe().available) << input->probe().reason;
    AudioCaptureService capture(input);

    // Start-up and the permission polling: granted, prepared, and nothing open.
    LinuxPermissionProbe probe(LinuxPermissionProbe::Options{});
    EXPECT_EQ(probe.currentStates().microphone.state, PermissionState::granted);
    capture.prepare();
    EXPECT_EQ(probe.currentStates().microphone.state, PermissionState::granted);
    QCoreApplication::processEvents();
    EXPECT_EQ(ourCaptureStreams(), 0) << "idle, yet a capture stream is open";

    for (const bool discard : {false, true}) {
        runTask(capture.beginCapture(Uuid::random(), 50, ignoreFrame, ignoreError));
        EXPECT_EQ(ourCaptureStreams(), 1) << "a take without its stream";
        if (discard)
            runTask(capture.discardCapture());
        else
            EXPECT_TRUE(runTask(capture.stopCapture()).has_value());
        EXPECT_TRUE(waitUntil([] { return ourCaptureStreams() == 0; }, 5s))
            << (discard ? "a discarded" : "a finished") << " take left its stream open";
    }
}

// Once a close has completed, the input holds neither handler: no read or error can reach them,
// and whatever they hold (a take's receiver) is let go with the stream.
TEST(CaptureStream, AClosedInputHoldsNoHandler) {
    if (!soundServerAnswers())
        GTEST_SKIP() << "No PulseAudio server answers; run this test through scripts/with-pulseaudio";
    QtAudioInput input;
    ASSERT_TRUE(input.probe().available) << input.probe().reason;
    auto reads = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(runTask(input.start([reads](const char*, qsizetype, ContinuousInstant) { ++*reads; },
                                    [reads](std::string) {})));
    ASSERT_TRUE(waitUntil([&] { return *reads > 2; }));
    runTask(input.stop());
    EXPECT_EQ(reads.use_count(), 1) << "the closed input still holds its handlers";
    EXPECT_FALSE(input.isRunning());
}

// 16 kHz mono signed 16-bit samples of a WAV file, converted by sox.
QByteArray rawSamples(const QString& wav, const QString& folder) {
    const QString raw = folder + "/speech.raw";
    if (!runTool("sox",
                 {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr int loud = 600;

// The index of the first sample louder than `loud`, or -1.
qsizetype firstLoudSample(const QByteArray& pcm) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        if (std::abs(samples[i]) > loud)
            return i;
    return -1;
}

// Plays silence, then the speech from a chosen instant on, through pacat with a 20 ms
// latency, written in 10 ms steps on a thread of its own, so a main thread busy opening the
// microphone cannot delay the speech.
class Speaker {
public:
    explicit Speaker(QByteArray speech) : speech_(std::move(speech)) {
        pipe_ =
            ::popen("pacat --playback --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20", "w");
        if (pipe_)
            writer_ = std::thread([this] { run(); });
    }
    ~Speaker() {
        stop_ = true;
        if (writer_.joinable())
            writer_.join();
        if (pipe_)
            ::pclose(pipe_);
    }
    bool playing() const { return pipe_ != nullptr; }
    // Milliseconds of sound handed to the server so far.
    int writtenMilliseconds() const { return 10 * chunks_.load(); }
    void startAt(std::chrono::steady_clock::time_point at) { startNs_ = at.time_since_epoch().count(); }

private:
    void run() {
        constexpr qsizetype step = 160 * 2; // 10 ms
        const QByteArray silence(step, '\0');
        qsizetype position = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const bool speaking =
                next.time_since_epoch().count() >= startNs_.load() && position < speech_.size();
            const QByteArray chunk =
                speaking ? speech_.mid(position, step).leftJustified(step, '\0') : silence;
            if (speaking)
                position += step;
            if (std::fwrite(chunk.constData(), 1, static_cast<std::size_t>(chunk.size()), pipe_) !=
                static_cast<std::size_t>(chunk.size()))
                return;
            std::fflush(pipe_);
            ++chunks_;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    QByteArray speech_;
    std::FILE* pipe_ = nullptr;
    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> chunks_{0};
    std::atomic<std::chrono::steady_clock::rep> startNs_{
        std::numeric_limits<std::chrono::steady_clock::rep>::max()};
};

// The microphone opens at key down: speech that begins 50 ms later must find it open, so the
// recording starts with a little silence and the first word is whole.
TEST(CaptureStream, SpeechStartingFiftyMillisecondsAfterKeyDownKeepsItsFirstWord) {
    if (auto tool = missingTool({"flite", "sox", "pactl", "pacat"}))
        GTEST_SKIP() << tool->toStdString() << " is not installed (scripts/install-deps)";
    if (!soundServerAnswers())
        GTEST_SKIP() << "No PulseAudio server answers; run this test through scripts/with-pulseaudio";
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    if (recognizer->assetStatus("en-US") != RecognizerAssetStatus::installed)
        GTEST_SKIP() << "The PocketSphinx US English model is not installed (scripts/install-deps)";
    QTemporaryDir folder;
    const QString wav = folder.path() + "/first.wav";
    ASSERT_TRUE(runTool("flite", {"-voice", "slt", "-t", "open the door and call my mother", "-o", wav}));
    QByteArray speech = rawSamples(wav, folder.path());
    const qsizetype onset = firstLoudSample(speech);
    ASSERT_GE(onset, 0);
    speech = speech.mid(onset * 2); // the voice's own lead-in would hide a late start
    const double speechSeconds = static_cast<double>(speech.size()) / 32000.0;

    auto input = std::make_shared<QtAudioInput>();
    ASSERT_TRUE(input->probe().available) << input->probe().reason;
    AudioCaptureService capture(input);
    capture.prepare();
    // One take: key down, the voice 50 ms later, the recording. Its transcript, or nothing
    // when the take itself failed (reported by the assertions inside).
    auto take = [&]() -> std::optional<std::string> {
        Speaker speaker(speech);
        EXPECT_TRUE(speaker.playing());
        // The speaker's stream runs a moment before key down, as a room's sound does.
        if (!waitUntil([&] { return speaker.writtenMilliseconds() >= 300; }, 10s))
            return std::nullopt;
        auto heardSeconds = std::make_shared<double>(0);

        const auto keyDown = std::chrono::steady_clock::now();
        speaker.startAt(keyDown + 50ms);
        runTask(capture.beginCapture(
            Uuid::random(), 50,
            [heardSeconds](CapturedAudioFrame frame) -> QCoro::Task<void> {
                *heardSeconds += static_cast<double>(frame.sampleCount) / 16000.0;
                co_return;
            },
            ignoreError));
        EXPECT_TRUE(waitUntil([&] { return *heardSeconds >= speechSeconds + 0.8; }, 30s));
        const auto recording = runTask(capture.stopCapture());
        EXPECT_TRUE(recording.has_value());
        if (!recording)
            return std::nullopt;

        QByteArray pcm;
        for (const auto& frame : recording->frames)
            pcm.append(frame.pcm16LittleEndian);
        const qsizetype heardOnset = firstLoudSample(pcm);
        EXPECT_GE(heardOnset, 0) << "the speech never reached the recording";
        // Quiet before the first loud sample: the stream was open before the speech began.
        EXPECT_GE(heardOnset, 16 * 5) << "the recording begins inside the speech: its start was lost";
        const std::string transcript = recognizer->transcribe(pcm);
        std::cout << "speech began " << static_cast<double>(heardOnset) / 16.0
                  << " ms into the recording; heard \"" << transcript << "\"\n";
        return transcript;
    };
    // "Open" is a soft word for PocketSphinx ("Up", "But" on some takes), and a loaded machine
    // can stutter the test's own speaker: a take keeps its first word when something is heard
    // before "the" and the sentence runs to its end. A lost first word is lost in every take,
    // so three takes tell a garbled take from a clipped start.
    const auto keepsFirstWord = [](const std::string& heard) {
        return heard.find("mother") != std::string::npos && !heard.empty() && heard.rfind("The ", 0) != 0 &&
               heard.rfind("the ", 0) != 0;
    };
    std::string heard;
    for (int attempt = 0; attempt < 3 && !keepsFirstWord(heard); ++attempt) {
        const std::optional<std::string> transcript = take();
        ASSERT_TRUE(transcript.has_value());
        heard = *transcript;
    }
    EXPECT_TRUE(keepsFirstWord(heard)) << heard;
}

OrderedAudioFrameDispatcher::FrameHandler countFrames(std::shared_ptr<int> heard) {
    return [heard](CapturedAudioFrame) -> QCoro::Task<void> {
        ++*heard;
        co_return;
    };
}

QCoro::Task<void> beginInto(AudioCaptureService* capture,
                            std::shared_ptr<std::optional<std::string>> outcome) {
    try {
        // Started apart from the co_await: GCC 12 mishandles temporaries in co_await expressions.
        auto opening = capture->beginCapture(Uuid::random(), 50, ignoreFrame, ignoreError);
        co_await std::move(opening);
        *outcome = "started";
    } catch (const std::exception& error) {
        *outcome = userMessageOf(error);
    }
}

// The server stops answering during a take and at the next key down: releasing seals the take
// without it, the next take is refused in time with the microphone's name, the event loop
// runs on throughout, and once the server answers again nothing of ours is left open and a
// take records again.
TEST(CaptureStream, AStoppedSoundServerNeverHoldsTheEventLoop) {
    const QByteArray server = qgetenv("TOLVANE_PULSEAUDIO_PID");
    if (server.isEmpty() || !soundServerAnswers())
        GTEST_SKIP() << "No private PulseAudio server; run this test through scripts/with-pulseaudio";
    auto input = std::make_shared<QtAudioInput>();
    ASSERT_TRUE(input->probe().available) << input->probe().reason;
    const std::string microphone = input->defaultInputName().value_or("");
    AudioCaptureService capture(input);
    capture.prepare();
    // What holds the input while no open or close is under way.
    const long holdersAtRest = input.use_count();
    auto heard = std::make_shared<int>(0);
    runTask(capture.beginCapture(Uuid::random(), 50, countFrames(heard), ignoreError));
    ASSERT_TRUE(waitUntil([&] { return *heard > 0; }));

    std::optional<SoundServerPause> pause(std::in_place, static_cast<pid_t>(server.toInt()));
    int ticksWhileStopped = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileStopped += pause && pause->stopped(); });
    timer.start();

    EXPECT_TRUE(runTask(capture.stopCapture()).has_value());
    auto outcome = std::make_shared<std::optional<std::string>>();
    QElapsedTimer sinceKeyDown;
    sinceKeyDown.start();
    auto keyDown = beginInto(&capture, outcome);
    EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    const qint64 answeredAfter = sinceKeyDown.elapsed();
    const int ticksUntilAnswered = ticksWhileStopped;
    EXPECT_TRUE(pause->stopped()) << "the key down waited until the server answered again";
    // A second's wait for the server is a second of the loop turning (100 ticks when calm).
    if (answeredAfter >= 500) {
        EXPECT_GE(ticksUntilAnswered, 20) << "the event loop stood still while the open waited";
    }
    // Refused in time: the open waits a second for the server, or Qt's client tells at once
    // that the stream failed (seen on a loaded machine); either way the take says why.
    const std::string refusal = outcome->value_or("");
    EXPECT_TRUE(refusal == "Microphone capture failed: " + microphone + " did not open within 1 second" ||
                refusal == "Microphone capture failed: No active input route")
        << refusal;
    // However fast the refusal came, the loop goes on turning while the server stays stopped.
    EXPECT_TRUE(waitUntil([&] { return ticksWhileStopped >= 20 || !pause->stopped(); }));
    EXPECT_GE(ticksWhileStopped, 20) << "the event loop stood still while the sound server did";
    pause.reset();

    EXPECT_TRUE(waitUntil([] { return ourCaptureStreams() == 0; }));
    *heard = 0;
    runTask(capture.beginCapture(Uuid::random(), 50, countFrames(heard), ignoreError));
    EXPECT_TRUE(waitUntil([&] { return *heard > 0; }));
    EXPECT_TRUE(runTask(capture.stopCapture()).has_value());
    EXPECT_TRUE(waitUntil([] { return ourCaptureStreams() == 0; }));
    // Nobody awaits a close: it ends before the test does, or its task would outlive the loop.
    EXPECT_TRUE(waitUntil([&] { return input.use_count() == holdersAtRest; }));
}

} // namespace
} // namespace tolvane
