// Key down to the first captured audio on a real sound server: the microphone opened cold at
// key down, as the program does, beside a stream held open in advance, as it used to. Run
// beside a sound server whose default input exists, e.g.
//   scripts/with-pulseaudio build/rel/bench/bench_capture_open
// Each repetition is one take; the median and p95 aggregates are the figures to compare. The
// test server's input is the monitor of a null sink, which with nothing playing hands out
// audio in blocks of up to two seconds, as no microphone does; pacat keeps silence playing
// into it at 20 ms, so the input behaves like a live one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QProcess>

#include "base/Clock.h"
#include "platform/linux/audio/QtAudioInput.h"
#include "speech/AudioCaptureService.h"

namespace tolvane {
namespace {

constexpr int takes = 40;

double percentile(const std::vector<double>& values, double fraction) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

void spinUntil(const std::function<bool()>& done) {
    const auto limit = ContinuousClock::now() + std::chrono::seconds(5);
    while (!done() && ContinuousClock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

QCoro::Task<void> ignoreError(std::exception_ptr) {
    co_return;
}

// The take as the program runs it: beginCapture opens the stream; the first frame's capture
// instant, stamped on the input thread when its read began, ends the measure.
void coldOpen(benchmark::State& state) {
    auto input = std::make_shared<QtAudioInput>();
    if (!input->probe().available) {
        state.SkipWithError("no input; run beside scripts/with-pulseaudio");
        return;
    }
    AudioCaptureService capture(input);
    capture.prepare();
    for (auto _ : state) {
        auto first = std::make_shared<std::optional<ContinuousInstant>>();
        const ContinuousInstant keyDown = ContinuousClock::now();
        QCoro::waitFor(capture.beginCapture(
            Uuid::random(), 50,
            [first](CapturedAudioFrame frame) -> QCoro::Task<void> {
                if (!*first)
                    *first = frame.capturedAt;
                co_return;
            },
            ignoreError));
        const double opened = millisecondsBetween(keyDown, ContinuousClock::now());
        spinUntil([&] { return first->has_value(); });
        if (!*first) {
            state.SkipWithError("no frame within 5 s");
            return;
        }
        state.SetIterationTime(millisecondsBetween(keyDown, **first) / 1000.0);
        // How much of it the stream's opening took, on the main thread.
        state.counters["open_ms"] = opened;
        QCoro::waitFor(capture.stopCapture());
    }
}

// What the pre-opened stream's reads tell the measure; shared with the read handler, which runs
// on the input's thread.
struct ReadWatch {
    std::atomic<std::int64_t> armedAt{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> firstRead{0};
    std::atomic<int> reads{0};
};

// One stream for every repetition, opened before the first and closed after the last, as the
// program once kept it: each repetition is then one key down on a stream already flowing.
struct PreOpenedStream {
    QtAudioInput input;
    std::shared_ptr<ReadWatch> watch = std::make_shared<ReadWatch>();
    bool open = false;

    // Made at the first repetition; main() ends it while the application object still exists.
    static std::unique_ptr<PreOpenedStream>& shared() {
        static std::unique_ptr<PreOpenedStream> stream;
        if (!stream)
            stream = std::make_unique<PreOpenedStream>();
        return stream;
    }

    bool ensureOpen() {
        if (open)
            return true;
        if (!input.probe().available)
            return false;
        open = QCoro::waitFor(input.start(
            [watch = watch](const char*, qsizetype, ContinuousInstant capturedAt) {
                watch->reads.fetch_add(1);
                const std::int64_t at = capturedAt.time_since_epoch().count();
                std::int64_t none = 0;
                if (at >= watch->armedAt.load())
                    watch->firstRead.compare_exchange_strong(none, at);
            },
            [](std::string) {}));
        // Settled once reads have flowed for half a second, as they would long before a key down.
        constexpr int settledAfter = 25;
        spinUntil([this] { return watch->reads.load() >= settledAfter; });
        return open && watch->reads.load() >= settledAfter;
    }

    void close() {
        if (open)
            QCoro::waitFor(input.stop());
        open = false;
    }
};

// A stream opened once and kept: key down only starts listening to reads already flowing.
void preOpened(benchmark::State& state) {
    PreOpenedStream& stream = *PreOpenedStream::shared();
    if (!stream.ensureOpen()) {
        state.SkipWithError("no input, or no reads from it; run beside scripts/with-pulseaudio");
        return;
    }
    ReadWatch& watch = *stream.watch;
    for (auto _ : state) {
        watch.firstRead = 0;
        const ContinuousInstant keyDown = ContinuousClock::now();
        watch.armedAt = keyDown.time_since_epoch().count();
        spinUntil([&] { return watch.firstRead.load() != 0; });
        watch.armedAt = std::numeric_limits<std::int64_t>::max();
        if (watch.firstRead.load() == 0) {
            state.SkipWithError("no read within 5 s");
            return;
        }
        const ContinuousInstant read{ContinuousClock::duration(watch.firstRead.load())};
        state.SetIterationTime(millisecondsBetween(keyDown, read) / 1000.0);
    }
}

void configure(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()
        ->Iterations(1)
        ->Repetitions(takes)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); });
}

BENCHMARK(coldOpen)->Apply(configure);
BENCHMARK(preOpened)->Apply(configure);

} // namespace
} // namespace tolvane

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QProcess room;
    room.setStandardInputFile(QStringLiteral("/dev/zero"));
    room.start(QStringLiteral("pacat"),
               {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                QStringLiteral("--latency-msec=20")});
    room.waitForStarted(5000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (auto& stream = tolvane::PreOpenedStream::shared()) {
        stream->close();
        stream.reset();
    }
    benchmark::Shutdown();
    room.kill();
    room.waitForFinished(5000);
    return 0;
}
