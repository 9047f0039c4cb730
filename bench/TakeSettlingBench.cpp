// The start's settling of the takes a killed process left on disk, by how many there are: its
// time grows with their number, never with its square.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>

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

void settleTakesLeftOnDisk(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = std::make_shared<testing::FakeSecretStore>();
        options.keyService = "bench";
        std::unique_ptr<LocalStore> store = LocalStore::open(options);
        store->vault().key(CryptoVault::KeyPurpose::transcript);
        store->vault().key(CryptoVault::KeyPurpose::recoveryAudio);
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

} // namespace
} // namespace tolvane

BENCHMARK_MAIN();
