// The application model's start-up over a store of 10,000 dictations: construction, then `start`
// until the first local data, the history and the engine availability are published, beside
// opening the same store and reading its history page alone. The model's share is what it adds
// on top of the read it must do anyway. Reports the process's resident set once the model is
// idle. Every port is a fake, so no keyring, desktop or network is needed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>

#include "SeededMachine.h"

using namespace tolvane;
using namespace tolvane::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool ready(const AppModel& model) {
    return !model.localData().history().empty() && !model.profiles().writingProfiles().empty() &&
           !model.engines().speechAvailability().empty();
}

// Turns the event loop until `done` or five real seconds pass; store reads land from the pool.
template <class Done> bool settle(Done done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ConstructAndStartToReady(benchmark::State& state) {
    Machine& m = machine();
    // The process before any model: Qt, ICU, the benchmark and the seeded store's leftovers.
    // The model's own share is what an idle model adds on top of it.
    const long baseRSS = residentKilobytes();
    long idleRSS = 0;
    for (auto _ : state) {
        auto model = std::make_unique<AppModel>(m.services());
        model->start();
        if (!settle([&] { return ready(*model); })) {
            state.SkipWithError("the model did not publish its first data");
            break;
        }
        state.PauseTiming();
        idleRSS = residentKilobytes();
        model.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["idle_rss_kB"] = static_cast<double>(idleRSS);
    state.counters["model_rss_kB"] = static_cast<double>(idleRSS - baseRSS);
}
BENCHMARK(BM_ConstructAndStartToReady)->Unit(benchmark::kMillisecond);

// The floor: the same file opened and its history page read, nothing else.
void BM_OpenStoreAndReadHistory(benchmark::State& state) {
    Machine& m = machine();
    for (auto _ : state) {
        auto store = LocalStore::open(m.storeOptions());
        benchmark::DoNotOptimize(store->history().searchDictations(historyPage, ""));
    }
}
BENCHMARK(BM_OpenStoreAndReadHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
