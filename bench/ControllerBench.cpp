// The dictation controller's own work from key release to the insertion call, at Clean, with
// engines that answer at once: 1,000 dictations of 100 words, p50 and p95, beside the bare rule
// pre-pass of the same text in the same run. The controller's share is what it adds on top of
// the pre-pass it must run anyway (aim: p95 under 10 ms).
//
// The take's journal, written 150 ms at a time so that a kill loses no more: what it
// costs while the key is held (CPU and bytes per second of audio, for takes of 5 s to 5 minutes),
// and what it adds to release→insertion call, with takes of
// 0.2, 5 and 20 s (aim: under 5 ms at p95, not growing with the take).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QTemporaryDir>

#include "dictation/ControllerFixture.h"
#include "storage/TakeJournal.h"

using namespace tolvane;
using namespace tolvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The fixture outside GoogleTest: its body is the benchmark below.
struct Bench final : ControllerFixture {
    void TestBody() override {}
};

std::string hundredWords() {
    const char* words[] = {"so", "um", "the", "quarterly", "report", "is", "due", "on", "friday", "and",
                           "we", "still", "need", "numbers", "from", "the", "west", "region", "before", "noon"};
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += std::string(words[i % 20]) + (i % 17 == 16 ? " comma " : " ");
    return text;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// `journal`: the keys are in memory from the start, as the application's warm-up leaves them,
// so every take is written to its journal; without them no take is.
void releaseToInsertionCall(benchmark::State& state, bool journal, int spokenMilliseconds) {
    const std::string transcript = hundredWords();
    Bench bench;
    bench.speech->defaultScript.transcript = transcript;
    if (journal) {
        bench.store->vault().key(CryptoVault::KeyPurpose::transcript);
        bench.store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    }
    bench.make();
    std::optional<Clock::time_point> insertionCall;
    bench.ax->beforeWrite = [&] {
        if (!insertionCall)
            insertionCall = Clock::now();
    };
    std::vector<double> controller;
    std::vector<double> prePass;
    for (auto _ : state) {
        state.PauseTiming();
        bench.press(DictationOperation::dictation, CleanupLevel::light);
        bench.speak(spokenMilliseconds);
        insertionCall.reset();
        state.ResumeTiming();
        const auto released = Clock::now();
        bench.c().finishCapture();
        // Only the event loop turns: no virtual time passes, so every engine answers at once.
        while (!insertionCall)
            QCoreApplication::processEvents();
        state.PauseTiming();
        controller.push_back(std::chrono::duration<double, std::milli>(*insertionCall - released).count());
        if (!bench.settleIdle())
            state.SkipWithError("a dictation did not end");
        bench.setField("", TextRange{0, 0});

        const auto start = Clock::now();
        benchmark::DoNotOptimize(TakeLanding::rulePrePass(transcript, CleanupLevel::light, {}, {}, {}, {}));
        prePass.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.ResumeTiming();
    }
    const double c50 = percentile(controller, 0.50), c95 = percentile(controller, 0.95);
    const double p50 = percentile(prePass, 0.50), p95 = percentile(prePass, 0.95);
    state.counters["controller_p50_ms"] = c50;
    state.counters["controller_p95_ms"] = c95;
    state.counters["prepass_p50_ms"] = p50;
    state.counters["prepass_p95_ms"] = p95;
    state.counters["ratio_p50"] = c50 / p50;
    state.counters["ratio_p95"] = c95 / p95;
    std::printf(
        "release→insertion call over %zu dictations of 100 words at Clean (journal %s, takes of %d ms): "
        "p50 %.3f ms, p95 %.3f ms\n"
        "bare rule pre-pass of the same text:                        p50 %.3f ms, p95 %.3f ms\n"
        "ratio controller / pre-pass: p50 %.2f, p95 %.2f\n",
        controller.size(), journal ? "on" : "off", spokenMilliseconds, c50, c95, p50, p95, c50 / p50,
        c95 / p95);
}

void BM_ReleaseToInsertionCall(benchmark::State& state) {
    releaseToInsertionCall(state, false, 200);
}

void BM_ReleaseToInsertionCallWithJournal(benchmark::State& state) {
    releaseToInsertionCall(state, state.range(0) != 0, static_cast<int>(state.range(1)));
}

// The journal alone while the key is held: 50 ms frames, as capture hands them over. Given a
// second's frames at once (`frameBytes` 32000), it writes a second at a time, as it did before
// its chunks became 150 ms: the cost of the smaller writes beside the larger.
void BM_JournalWhileTheKeyIsHeld(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const auto frameBytes = static_cast<std::size_t>(state.range(1));
    const CryptoVault vault = CryptoVault::inMemory();
    QTemporaryDir folder;
    const QByteArray frame(static_cast<qsizetype>(frameBytes), '\x15');
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), frameBytes);
    double cpuMilliseconds = 0;
    double beginMilliseconds = 0;
    double written = 0;
    for (auto _ : state) {
        const auto beginning = Clock::now();
        auto journal =
            TakeJournal::begin(folder.path().toStdString(), Uuid::random(), vault, {{}, "bench", "bench"});
        const auto start = Clock::now();
        beginMilliseconds += std::chrono::duration<double, std::milli>(start - beginning).count();
        for (std::size_t given = 0; given < static_cast<std::size_t>(seconds) * 32000; given += frameBytes)
            journal->appendAudio(bytes);
        journal->flushAudio();
        cpuMilliseconds += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        written += static_cast<double>(journal->bytesWritten());
        journal->discard();
    }
    const double takes = static_cast<double>(state.iterations());
    state.counters["ms_per_audio_second"] = cpuMilliseconds / takes / seconds;
    state.counters["bytes_per_audio_second"] = written / takes / seconds;
    state.counters["begin_ms"] = beginMilliseconds / takes;
    std::printf("journal while held, takes of %d s written %s: %.4f ms of work and %.0f bytes per second of "
                "audio (the audio itself: 32000); its beginning at key down: %.3f ms\n",
                seconds, frameBytes >= 32000 ? "a second at a time" : "150 ms at a time",
                cpuMilliseconds / takes / seconds, written / takes / seconds, beginMilliseconds / takes);
}

} // namespace

BENCHMARK(BM_ReleaseToInsertionCall)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseToInsertionCallWithJournal)
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({1, 5000})
    ->Args({1, 20000})
    ->Args({0, 20000})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalWhileTheKeyIsHeld)
    ->Args({5, 1600})
    ->Args({60, 1600})
    ->Args({300, 1600})
    ->Args({5, 32000})
    ->Args({60, 32000})
    ->Args({300, 32000})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
