// Key down → the microphone open, with a recovery pass over saved recordings running beside it
// on the same event loop (each of a minute: read, decrypted, checked for speech and sent to an
// engine), against the same press at rest. The press never waits for the recovery: aim p95
// under 100 ms in both, the one within a few milliseconds of the other.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/async/TaskHandle.h"
#include "dictation/ControllerFixture.h"
#include "dictation/PersistedRecoveryCoordinator.h"

using namespace tolvane;
using namespace tolvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct Bench final : ControllerFixture {
    void TestBody() override {}
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// A minute said like a voice, kept for recovery.
void saveRecording(LocalStore& store, const std::string& modelID) {
    constexpr int samples = 16000 * 60;
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const auto sample = static_cast<std::int16_t>(std::abs(std::sin(3.14159265 * 3 * t)) *
                                                      std::sin(2 * 3.14159265 * 180 * t) * 9000);
        pcm[2 * i] = static_cast<char>(sample & 0xff);
        pcm[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    const CapturedAudioSession audio = CapturedAudioSession::restoreFromRecoveryAudio(
        Uuid::random(), pcm, store.now(), "Built-in microphone");
    store.history().saveRecoverableFailure(audio, modelID, {});
}

void keyDownToMicrophone(benchmark::State& state, bool recovering) {
    Bench bench;
    bench.store->vault().key(CryptoVault::KeyPurpose::transcript);
    bench.store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    bench.make();
    const std::string modelID = bench.preferences->speechModelID();
    std::vector<double> waits;
    int press = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Three fresh recordings each time, due for a try (the earlier ones wait for their next).
        if (recovering)
            for (int i = 0; i < 3; ++i)
                saveRecording(*bench.store, modelID);
        // The key arrives as a key does, from a thread of its own into the loop, at a different
        // moment of the pass each time: whatever the loop is busy with then, the press waits.
        std::atomic<bool> sent{false};
        Clock::time_point down;
        std::thread key([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(recovering ? (press++ % 50) * 4 : 0));
            down = Clock::now();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    bench.c().beginDictation(DictationOperation::dictation, CleanupLevel::none, std::nullopt,
                                             bench.time.now());
                },
                Qt::QueuedConnection);
            sent = true;
        });
        // The pass starts as the key thread waits: whatever it does on the loop, the press
        // lands in it.
        std::optional<TaskHandle> pass;
        if (recovering) {
            auto coordinator = bench.c().recovery().persistedRecoveryCoordinator();
            pass = TaskHandle::start(
                [coordinator](std::stop_token) {
                    return coordinator->trigger(PersistedRecoveryCoordinator::Trigger::startup);
                },
                "bench recovery pass");
        }
        while (!(sent && (bench.microphone->isRunning() || Clock::now() - down > std::chrono::seconds(10))))
            QCoreApplication::processEvents();
        key.join();
        if (!bench.microphone->isRunning()) {
            state.SkipWithError(
                ("the microphone never opened; state " + bench.c().state().displayText()).c_str());
            break;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - down).count());
        // As the fixture's own press: arming waits for the rules, read in real time.
        waitUntil([&] {
            return bench.c().polish().ruleCache() || bench.c().state() != DictationState::arming() ||
                   !bench.c().currentSessionID();
        });
        bench.time.settle();
        bench.speak(200);
        bench.release();
        if (!bench.settleIdle()) {
            state.SkipWithError(
                ("a dictation did not end; state " + bench.c().state().displayText()).c_str());
            break;
        }
        if (pass)
            bench.time.run(bench.c().recovery().persistedRecoveryCoordinator()->stop());
        state.ResumeTiming();
    }
    const double p50 = percentile(waits, 0.50), p95 = percentile(waits, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    std::printf(
        "key down → microphone open over %zu presses, %s: p50 %.1f ms, p95 %.1f ms (aim p95 < 100 ms)\n",
        waits.size(), recovering ? "a recovery pass beside it" : "at rest", p50, p95);
}

void BM_KeyDownToMicrophoneAtRest(benchmark::State& state) {
    keyDownToMicrophone(state, false);
}

void BM_KeyDownToMicrophoneDuringARecoveryPass(benchmark::State& state) {
    keyDownToMicrophone(state, true);
}

} // namespace

BENCHMARK(BM_KeyDownToMicrophoneAtRest)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyDownToMicrophoneDuringARecoveryPass)->Iterations(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
