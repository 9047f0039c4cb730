// The start's settling of the takes a killed process left on disk, by how many there are: its
// time grows with their number, never with its square; and its peak memory beside a file far
// larger than any journal.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <utility>

#include "dictation/TakeOnDisk.h"
#include "storage/LocalStore.h"
#include "support/FakeSecretStore.h"

namespace tolvane {
namespace {

// Half of them recorded only (the recovery road), half with their text (a row each), as a
// history of crashes would leave them.
void leaveTakes(LocalStore& store, int count) {
    const auto folder = TakeJournal::folderIn(store.databasePath().parent_path());
    const Bytes second(TakeJournal::audioChunkBytes, std::uint8_t{7});
    for (int i = 0; i < count; ++i) {
        auto journal = TakeJournal::begin(folder, Uuid::random(), store.vault(),
                                          {store.now(), "apple.speech-transcriber", "Built-in microphone"});
        journal->appendAudio(second);
        journal->flushAudio();
        if (i % 2 == 0)
            journal->recordText({"hello", "Hello.", TakeJournal::Road::lateText, std::nullopt});
        // Written again without the room a live journal keeps ahead: thousands of those fill a disk.
        const auto path = journal->path();
        journal.reset();
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

// A store in `dir` whose keys are in memory, as after start-up's warm-up.
std::unique_ptr<LocalStore> openStore(const QTemporaryDir& dir) {
    LocalStore::Options options;
    options.dataFolder = std::filesystem::path(dir.path().toStdString());
    options.secretStore = std::make_shared<testing::FakeSecretStore>();
    options.keyService = "bench";
    std::unique_ptr<LocalStore> store = LocalStore::open(options);
    store->vault().key(CryptoVault::KeyPurpose::transcript);
    store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
    return store;
}

void settleTakesLeftOnDisk(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LocalStore> store = openStore(dir);
        leaveTakes(*store, count);
        state.ResumeTiming();
        const TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
        benchmark::DoNotOptimize(settled);
        state.PauseTiming();
        if (settled.rowsWritten + settled.recordingsSaved != count)
            state.SkipWithError("not every take was settled");
        store.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
}
BENCHMARK(settleTakesLeftOnDisk)
    ->RangeMultiplier(2)
    ->Range(625, 5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The process's peak resident memory since the last reset, in bytes; the reset makes the next
// reading the peak of what runs after it.
std::uint64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The start's settling beside a file named like a journal that is 40 GB (sparse: it costs no
// disk): its peak memory is that of the takes settled with it, never the file's size. Arg 0: no
// such file, for the figure to compare against.
void settleBesideAFortyGigabyteFile(benchmark::State& state) {
    const bool large = state.range(0) != 0;
    std::uint64_t peak = 0;
    // The first pass also pays for the allocator's and the store's first growth: not counted.
    bool warm = false;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LocalStore> store = openStore(dir);
        leaveTakes(*store, 20);
        if (large) {
            const Uuid id = Uuid::random();
            const auto path = TakeJournal::fileFor(TakeJournal::folderIn(store->databasePath().parent_path()), id);
            std::ofstream(path) << "TOLVANE TAKE JOURNAL 2 " << id.toString() << "\n";
            std::error_code error;
            std::filesystem::resize_file(path, std::uint64_t{40} << 30, error);
            if (error) {
                state.SkipWithError(("no sparse file of 40 GB here: " + error.message()).c_str());
                break;
            }
        }
        resetPeakResident();
        const std::uint64_t before = peakResidentBytes();
        state.ResumeTiming();
        const TakeOnDisk::Settled settled = TakeOnDisk::settleAbandoned(*store);
        benchmark::DoNotOptimize(settled);
        state.PauseTiming();
        if (std::exchange(warm, true))
            peak = std::max(peak, peakResidentBytes() - std::min(before, peakResidentBytes()));
        if (settled.rowsWritten + settled.recordingsSaved != 20 || settled.setAside != (large ? 1 : 0))
            state.SkipWithError("the takes were not settled, or the large file not set aside");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["peakGrowthMiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(settleBesideAFortyGigabyteFile)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane

BENCHMARK_MAIN();
