/*
 * Checks how microphone reads become a recorded take, from the buffer that holds the frames up to
 * the service that opens and closes the input. The plain tests cover the take limit, the cadence
 * arithmetic and the pairing of bytes into samples. The fixture tests push reads through a fake
 * input, let the service cut them into frames, and compare the session returned by a stop with
 * what the handlers received. Gates and manual clocks fix the order of events, so overlapping
 * stops, a discard during a stop and a stalled open run without real waiting.
 */
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/FakeAudioInput.h"

#include "model/WendralError.h"
#include "speech/AudioCaptureService.h"
#include "speech/AudioSessionBuffer.h"

namespace tolvane {
namespace {

using testing::FakeAudioInput;
using testing::runTask;
using testing::waitUntil;
using namespace std::chrono_literals;

// Two bytes per sample keep the byte array and the sample count in agreement. At the default 16000
// Hz, 8000 samples last half a second and 800 last 50 ms.
CapturedAudioFrame frameOf(std::int64_t samples, std::int64_t rate = 16000) {
    CapturedAudioFrame frame;
    frame.pcm16LittleEndian = QByteArray(samples * 2, '\0');
    frame.sampleRate = rate;
    frame.sampleCount = samples;
    return frame;
}

TEST(AudioSessionBuffer, AcceptsExactlyTwentyMinutesAndRefusesTheRest) {
    // 2400 frames of 8000 / 16000 = 0.5 s give 1200 s, which is still accepted, so the limit is
    // inclusive. Halves add up exactly in binary floating point, so no rounding can push the sum
    // over the limit early.
    AudioSessionBuffer buffer(Uuid::random(), Date{}, "Mic");
    for (int i = 0; i < 2400; ++i)
        buffer.appendFrame(frameOf(8000));
    EXPECT_DOUBLE_EQ(buffer.durationSeconds(), 1200.0);
    try {
        buffer.appendFrame(frameOf(8000));
        // FAIL() returns from the test body instead of throwing, so the catch below cannot hide
        // it.
        FAIL() << "the 2401st half second was accepted";
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "The 20-minute dictation limit was reached.");
    }
    buffer.appendFrame(frameOf(10, 0)); // no sample rate: no time, still accepted
    // 2400 timed frames plus the one without a rate: the refused frame left neither an entry nor
    // any duration behind.
    EXPECT_EQ(buffer.snapshotSession().frames.size(), 2401u);
    EXPECT_DOUBLE_EQ(buffer.durationSeconds(), 1200.0);
}

TEST(AudioSessionBuffer, SnapshotsReadTheClockAnewAndResetEmpties) {
    auto clock = std::make_shared<ManualWallClock>(Date{} + 5s);
    AudioSessionBuffer buffer(Uuid::random(), Date{}, "Mic", clock);
    buffer.appendFrame(frameOf(800));
    // A snapshot leaves the frames in the buffer and takes its end time from the clock at that
    // moment, so two snapshots around a 1 s advance differ in endedAt alone.
    const auto first = buffer.snapshotSession();
    clock->advance(1s);
    const auto second = buffer.snapshotSession();
    EXPECT_EQ(first.frames.size(), second.frames.size());
    EXPECT_EQ(second.endedAt - first.endedAt, 1s);
    buffer.resetFrames();
    EXPECT_EQ(buffer.frameCount(), 0u);
    EXPECT_EQ(buffer.durationSeconds(), 0.0);
}

TEST(AudioTapProcessor, CadenceInSamples) {
    // At 16 samples per millisecond, 11 ms gives 176 and 50 ms gives 800. Values of 10 and below
    // give 1 instead of 160 or less, so one sample is enough to complete a frame, and 150 ms is
    // held to the 1600 samples of 100 ms.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{10, 1}, {0, 1}, {-5, 1}, {11, 176},
                                                            {50, 800}, {100, 1600}, {150, 1600}};
    for (auto [ms, samples] : cases)
        EXPECT_EQ(AudioTapProcessor::cadenceSamples(ms), samples) << ms;
}

// Ties one service to one fake input and records what its two handlers receive. The input is
// declared before the service because members are initialised in that order. Neither list is
// cleared by begin(), so a test that starts several takes sees them accumulate.
struct CaptureFixture : ::testing::Test {
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    AudioCaptureService capture{input};
    std::vector<CapturedAudioFrame> handled;
    std::vector<std::string> errors;

    void begin(std::int64_t cadenceMs) {
        runTask(capture.beginCapture(
            Uuid::random(), cadenceMs,
            [this](CapturedAudioFrame frame) -> QCoro::Task<void> {
                handled.push_back(std::move(frame));
                co_return;
            },
            [this](std::exception_ptr error) -> QCoro::Task<void> {
                try {
                    // Rethrowing is the way to reach the exception inside an exception_ptr, and
                    // its user message is what the tests compare.
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    errors.push_back(userMessageOf(e));
                }
                co_return;
            }));
    }
    static ContinuousInstant at(int ms) { return ContinuousInstant{} + std::chrono::milliseconds(ms); }
};

TEST_F(CaptureFixture, ReadsOf341SamplesMakeFramesOf1023StampedAtTheirFirstRead) {
    begin(50);
    // 50 ms asks for 800 samples. Two reads hold 682, so the third completes a frame with 1023,
    // and reads are not split to hit 800 exactly. Seven reads make two frames, stamped at 0 and 63
    // ms, with 341 samples left over.
    for (int i = 0; i < 7; ++i)
        input->read(341, at(i * 21));
    const auto session = runTask(capture.stopCapture());
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->frames.size(), 2u); // the seventh read waits for a cadence and is dropped
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(session->frames[i].sampleCount, 1023);
        EXPECT_EQ(session->frames[i].capturedAt, at(static_cast<int>(i) * 3 * 21));
    }
    EXPECT_EQ(handled.size(), 2u);
    EXPECT_EQ(session->inputRoute, "Fake microphone");
}

TEST_F(CaptureFixture, TenMillisecondCadenceMakesEveryReadAFrameInOrder) {
    begin(10);
    // Each read has a different length, 1 to 5 samples, so a merged, lost or reordered read would
    // show up in the frame sizes.
    for (int i = 1; i <= 5; ++i)
        input->read(i, at(i), static_cast<std::int16_t>(i));
    const auto session = runTask(capture.stopCapture());
    ASSERT_EQ(session->frames.size(), 5u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(session->frames[i - 1].sampleCount, i);
    EXPECT_EQ(handled.size(), 5u);
}

TEST_F(CaptureFixture, RefusesATakeWhileOneRunsAndWithoutInput) {
    begin(50);
    try {
        // The refusal must leave the first take running; the discard below then ends it.
        begin(50);
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Microphone capture failed: A recording is already active");
    }
    runTask(capture.discardCapture());

    auto silent = std::make_shared<FakeAudioInput>();
    silent->hasInput = false;
    AudioCaptureService none(silent);
    try {
        // Empty handlers will do here, since the take is refused before a frame could reach them.
        runTask(none.beginCapture(Uuid::random(), 50, {}, {}));
        FAIL();
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Microphone capture failed: No active input route");
    }
}

TEST_F(CaptureFixture, OverlappingStopsShareOneRecordingAndABeginDuringTheStopIsRefused) {
    std::optional<Resolution<void>> gate = Resolution<void>();
    // The handler waits on a copy of the gate, and resolving the test's own copy releases it, so
    // copies share their state. While it waits, the frame is unfinished and a stop cannot
    // complete, which holds the service in the middle of stopping for as long as the test needs.
    runTask(capture.beginCapture(
        Uuid::random(), 10, [gate](CapturedAudioFrame) -> QCoro::Task<void> { co_await gate->value(); },
        [](std::exception_ptr) -> QCoro::Task<void> { co_return; }));
    input->read(100, at(0));
    auto first = capture.stopCapture();
    auto second = capture.stopCapture();
    EXPECT_THROW(begin(10), WendralError);
    gate->resolve();
    const auto a = runTask(std::move(first));
    const auto b = runTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->frames.size(), 1u);
    EXPECT_EQ(b->frames.size(), 1u);
    // Snapshots read the clock anew, so equal end times show that both stops received the same
    // sealed recording and not one each.
    EXPECT_EQ(a->endedAt, b->endedAt);
    // A stop after the take has ended hands out the kept recording again. The next begin gives it
    // up: after that take is discarded, a further stop returns nothing.
    const auto third = runTask(capture.stopCapture());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->endedAt, a->endedAt);
    begin(10); // allowed once sealed
    runTask(capture.discardCapture());
    EXPECT_FALSE(runTask(capture.stopCapture()).has_value());
}

TEST_F(CaptureFixture, DiscardDuringAStopMakesItReturnNothing) {
    Resolution<void> gate;
    runTask(capture.beginCapture(
        Uuid::random(), 10, [gate](CapturedAudioFrame) -> QCoro::Task<void> { co_await gate.value(); },
        [](std::exception_ptr) -> QCoro::Task<void> { co_return; }));
    input->read(100, at(0));
    // The order matters: the stop is already waiting for the gated handler when the discard
    // arrives, and only then is the gate opened. The discard wins over the earlier stop, and no
    // recording is kept for a later one.
    auto stop = capture.stopCapture();
    auto discard = capture.discardCapture();
    gate.resolve();
    EXPECT_FALSE(runTask(std::move(stop)).has_value());
    runTask(std::move(discard));
    EXPECT_FALSE(runTask(capture.stopCapture()).has_value());
}

TEST_F(CaptureFixture, ErrorsTakeTheirPlaceAndTheCapRefusesLaterFrames) {
    begin(100);
    // One minute per read: twenty fill the take, the rest are refused in order.
    for (int i = 0; i < 20; ++i)
        input->read(960000, at(i));
    // The failure is queued behind the twenty frames and does not end the take, so its message
    // comes before the two refusals. The last read is exactly one 100 ms cadence of 1600 samples
    // and is refused as well, because 1200 s are already filled.
    input->fail("device gone");
    input->read(960000, at(21));
    input->read(1600, at(22));
    const auto session = runTask(capture.stopCapture());
    EXPECT_EQ(session->frames.size(), 20u);
    EXPECT_EQ(handled.size(), 20u);
    EXPECT_EQ(errors, (std::vector<std::string>{"Microphone capture failed: device gone",
                                                "The 20-minute dictation limit was reached.",
                                                "The 20-minute dictation limit was reached."}));
}

TEST_F(CaptureFixture, AConfigurationChangeKeepsTheTakeAndItsPendingSamples) {
    begin(50);
    input->read(500, at(0));
    // 500 samples are below the 800 needed and are still pending here. Were they lost in the
    // restart, the 300 that follow would make no frame; kept, they give 800 with the time of the
    // first read.
    input->changeConfiguration();
    EXPECT_TRUE(input->isRunning());
    input->read(300, at(1));
    const auto session = runTask(capture.stopCapture());
    ASSERT_EQ(session->frames.size(), 1u);
    EXPECT_EQ(session->frames[0].sampleCount, 800);
    EXPECT_EQ(session->frames[0].capturedAt, at(0));
}

// A stream held open between takes is a live microphone: the input is open only from the
// start of a take to its stop or discard, whatever happens in between.
TEST_F(CaptureFixture, TheInputIsOpenOnlyWhileATakeRuns) {
    // Neither preparing nor a configuration change while idle may open the input.
    capture.prepare();
    EXPECT_FALSE(input->isRunning());
    input->changeConfiguration();
    EXPECT_FALSE(input->isRunning());

    begin(10);
    EXPECT_TRUE(input->isRunning());
    input->read(100, at(0));
    auto stopped = runTask(capture.stopCapture());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->frames.size(), 1u);
    EXPECT_FALSE(input->isRunning());

    begin(10);
    EXPECT_TRUE(input->isRunning());
    runTask(capture.discardCapture());
    EXPECT_FALSE(input->isRunning());

    // A start refused by the input must also clear the service's own state, or the next begin
    // would be turned away as already active.
    input->refuseStart = true;
    EXPECT_THROW(begin(10), WendralError);
    EXPECT_FALSE(capture.isCapturingSession());
    input->refuseStart = false;
    begin(10); // a refused open leaves nothing behind
    EXPECT_TRUE(input->isRunning());
    runTask(capture.discardCapture());
}

TEST(Pcm16Aligner, HandsOverWholeSamplesFromReadsOfAnySize) {
    Pcm16Aligner aligner;
    QByteArray out;
    const QByteArray data("abcdefghij");
    qsizetype offset = 0;
    // The running totals are 1, 3, 6, 7 and 10 bytes. At an odd total the last byte is held back
    // and joined to the next read, so the callback sees even lengths. The sizes add up to the ten
    // bytes of data, an even number, so nothing is left held at the end.
    for (int size : {1, 2, 3, 1, 3}) {
        aligner.push(data.constData() + offset, size, [&](const char* pcm, qsizetype n) {
            EXPECT_EQ(n % 2, 0);
            out.append(pcm, n);
        });
        offset += size;
    }
    EXPECT_EQ(out, data);
}

} // namespace
} // namespace tolvane

namespace tolvane {
namespace {

// Turns the result of a begin into text, so a test can start it, go on, and look later. The
// outcome stays empty while the open is pending. It is shared because the coroutine may finish
// after the caller's statement; the service is a plain pointer and must outlive the task.
QCoro::Task<void> beginInto(AudioCaptureService* capture,
                            std::shared_ptr<std::optional<std::string>> outcome) {
    try {
        // Started apart from the co_await: GCC 12 mishandles temporaries in co_await expressions.
        auto opening = capture->beginCapture(
            Uuid::random(), 50, [](CapturedAudioFrame) -> QCoro::Task<void> { co_return; },
            [](std::exception_ptr) -> QCoro::Task<void> { co_return; });
        co_await std::move(opening);
        *outcome = "started";
    } catch (const std::exception& error) {
        *outcome = userMessageOf(error);
    }
}

// The sound server has stopped answering at key down. Past the limit the take is refused with
// the microphone's name; a take discarded before it ends at once. Either way the open that
// completes once the server answers again is closed, and the next take opens.
TEST(AudioCaptureOpen, AStalledOpenIsBoundedAndLeavesNothingOpen) {
    for (const bool discardMeanwhile : {false, true}) {
        SCOPED_TRACE(discardMeanwhile ? "discarded while opening" : "past the limit");
        auto input = std::make_shared<FakeAudioInput>();
        auto sleeps = std::make_shared<ManualSleepSource>();
        AudioCaptureService capture(input, WallClockSource::system(), sleeps);
        input->holdOpens = true;
        auto outcome = std::make_shared<std::optional<std::string>>();
        auto keyDown = beginInto(&capture, outcome);
        // The task runs up to its first suspension as soon as it is called, so the open is already
        // waiting without a turn of the event loop.
        ASSERT_EQ(input->waitingOpens(), 1u);
        if (discardMeanwhile) {
            runTask(capture.discardCapture());
        } else {
            sleeps->advance(AudioCaptureService::openLimit - std::chrono::milliseconds(1));
            // Turning the loop gives a refusal that came too early the chance to show before the
            // last millisecond is added.
            QCoreApplication::processEvents();
            EXPECT_FALSE(outcome->has_value()) << "refused before the limit";
            sleeps->advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
        EXPECT_EQ(**outcome, discardMeanwhile
                                 ? "The operation was canceled."
                                 : "Microphone capture failed: Fake microphone did not open within 1 second");
        EXPECT_FALSE(capture.isCapturingSession());

        input->holdOpens = false;
        // Lets the abandoned open succeed late. everOpened proves that it really went through, so
        // the input not running means it was closed again and not that it never opened.
        input->finishWaitingOpens();
        EXPECT_TRUE(input->everOpened);
        EXPECT_FALSE(input->isRunning()) << "the late open was left open";
        runTask(beginInto(&capture, outcome));
        EXPECT_EQ(**outcome, "started");
        EXPECT_TRUE(input->isRunning());
        runTask(capture.discardCapture());
    }
}

} // namespace
} // namespace tolvane
