// The start's settling of the takes a killed process left on disk, by how many there are: its
// time grows with their number, never with its square; its peak memory beside a file far
// larger than any journal; and the time and bytes read for a long journal that does not open
// or is damaged all along, which cost what the file holds, never a multiple of it.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <utility>

#include "dictation/TakeOnDiskSettler.h"
#include "storage/TakeJournalFolder.h"
#include "storage/LocalStore.h"
#include "support/FakeSecretStore.h"

namespace tolvane {
namespace {

// Half of them recorded only (the recovery road), half with their text (a row each), as a
// history of crashes would leave them.
void leaveTakes(LocalStore& store, int count) {
    const auto folder = TakeJournalFolder::pathIn(store.databasePath().parent_path());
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
    // The user's runtime folder is not the benchmark's to read.
    options.runtimeFolder = std::filesystem::path();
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
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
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
            const auto path = TakeJournalFolder::fileFor(TakeJournalFolder::pathIn(store->databasePath().parent_path()), id);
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
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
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

// The bytes this process has asked the kernel to read so far (/proc/self/io's rchar).
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("rchar:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

// A take of `megabytes` of audio and its text, left in `store`'s take folder sealed by `vault`.
std::filesystem::path leaveLongTake(LocalStore& store, const CryptoVault& vault, std::size_t megabytes) {
    const auto folder = TakeJournalFolder::pathIn(store.databasePath().parent_path());
    auto journal = TakeJournal::begin(folder, Uuid::random(), vault,
                                      {store.now(), "apple.speech-transcriber", "Built-in microphone"});
    Bytes chunk(TakeJournal::audioChunkBytes);
    for (std::size_t written = 0; written < megabytes * 1000 * 1000; written += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>((written + i * 31) >> 3);
        journal->appendAudio(chunk);
    }
    journal->recordText({"hello", "Hello.", TakeJournal::Road::lateText, std::nullopt});
    journal->sealEnd();
    // Let go as a killed process would: its file stays.
    std::filesystem::path path = journal->path();
    journal.reset();
    return path;
}

// Arg 0: a 42 MB journal sealed under keys this keyring does not have (a keyring reset since),
// set aside after a search of every offset. Arg 1: a 40 MB journal with a byte changed every
// megabyte, read past each to its text.
void settleALongJournalThatDoesNotOpen(benchmark::State& state) {
    const bool otherKeys = state.range(0) == 0;
    std::uint64_t read = 0;
    std::uint64_t fileSize = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        std::unique_ptr<LocalStore> store = openStore(dir);
        const CryptoVault other = CryptoVault::inMemory();
        const auto path = leaveLongTake(*store, otherKeys ? other : store->vault(), otherKeys ? 42 : 40);
        if (!otherKeys) {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
            for (std::streamoff at = 1 << 20; at < size; at += 1 << 20) {
                file.seekg(at);
                const auto byte = static_cast<char>(file.get() ^ 0x20);
                file.seekp(at);
                file.put(byte);
            }
        }
        fileSize = std::filesystem::file_size(path);
        const std::uint64_t before = bytesReadSoFar();
        state.ResumeTiming();
        const TakeOnDiskSettler::Settled settled = TakeOnDiskSettler::settleAbandoned(*store);
        benchmark::DoNotOptimize(settled);
        state.PauseTiming();
        read = bytesReadSoFar() - before;
        if ((otherKeys && settled.setAside != 1) || (!otherKeys && settled.rowsWritten != 1))
            state.SkipWithError("the journal was not settled as expected");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["fileMB"] = static_cast<double>(fileSize) / 1e6;
    state.counters["readMB"] = static_cast<double>(read) / 1e6;
    state.counters["readPerFileByte"] = static_cast<double>(read) / static_cast<double>(std::max<std::uint64_t>(fileSize, 1));
}
BENCHMARK(settleALongJournalThatDoesNotOpen)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane

BENCHMARK_MAIN();
