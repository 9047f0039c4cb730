// A 5,000-row library snapshot, the largest a team library is expected to reach:
//   decodeSnapshot   vs nlohmannParse  (our reply path: UTF-8 repair, parse, records; goal ≤ 3×)
//   applySnapshot    vs rawRowLoop     (the coordinator's apply beside the store's bare row loop; goal
//   ≤ 1.2×)
#include <benchmark/benchmark.h>

#include "support/FakeSecretStore.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "cloud/LibrarySyncCoordinator.h"
#include "cloud/ReplyDecoding.h"
#include "storage/LocalStore.h"

using namespace tolvane;

namespace {

// Builds 3,000 dictionary entries, 1,500 snippets and 500 styles, all in one workspace and with
// one owner. Each row gets a random id of its own, so no row stands for the same entity as
// another.
LibrarySyncSnapshot makeSnapshot() {
    LibrarySyncSnapshot snapshot;
    const Uuid workspace = Uuid::random();
    const Uuid owner = Uuid::random();
    snapshot.workspaces = {{workspace, "Personal", LibrarySyncWorkspace::Kind::personal}};
    // The system clock may tick finer than Date, and that conversion must be explicit; the excess
    // is cut off.
    const Date now = std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    auto row = [&](LibraryEntityType type, int i) {
        LibrarySyncRow r;
        r.entityType = type;
        r.entityID = Uuid::random();
        r.workspaceID = workspace;
        r.ownerID = owner;
        r.ownedByCurrentUser = true;
        // Revisions cycle from 1 to 7: row 6 gets 7, row 7 gets 1 again.
        r.revision = 1 + i % 7;
        r.createdAt = now;
        r.updatedAt = now;
        return r;
    };
    for (int i = 0; i < 3000; ++i) {
        auto r = row(LibraryEntityType::dictionaryEntry, i);
        r.payload.trigger = "term number " + std::to_string(i);
        // The accented letter takes two bytes in UTF-8, so the decoders meet more than plain
        // ASCII.
        r.payload.replacement = "Term Number " + std::to_string(i) + " \u00e9";
        snapshot.dictionaryEntries.push_back(std::move(r));
    }
    for (int i = 0; i < 1500; ++i) {
        auto r = row(LibraryEntityType::snippet, i);
        r.payload.trigger = "snippet " + std::to_string(i);
        // The number at the end makes each content different, 241 to 244 bytes long.
        r.payload.content = std::string(240, 'x') + std::to_string(i);
        snapshot.snippets.push_back(std::move(r));
    }
    // Few rows but most of the text: 2,100 characters each in two fields, over a million together,
    // against some 365,000 in the snippets.
    for (int i = 0; i < 500; ++i) {
        auto r = row(LibraryEntityType::style, i);
        LibraryProfilePayload profile;
        profile.name = "Profile " + std::to_string(i);
        profile.purpose = "Work mail";
        profile.instructions = std::string(600, 'i');
        profile.writingSample = std::string(1500, 's');
        profile.formality = i % 100;
        r.payload.profile = profile;
        snapshot.styles.push_back(std::move(r));
    }
    snapshot.syncedAt = now;
    return snapshot;
}

const LibrarySyncSnapshot& snapshot() {
    static const LibrarySyncSnapshot value = makeSnapshot();
    return value;
}

// Encoded once with the options decodeSnapshot reads with; both parsers get these same bytes.
const QByteArray& snapshotText() {
    static const QByteArray text =
        QByteArray::fromStdString(json::encodeToString(snapshot(), json::brokerReplyOptions));
    return text;
}

void decodeSnapshot(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeReply<LibrarySyncSnapshot>(snapshotText(), json::brokerReplyOptions));
    state.SetBytesProcessed(state.iterations() * snapshotText().size());
}
BENCHMARK(decodeSnapshot)->Unit(benchmark::kMillisecond);

void nlohmannParse(benchmark::State& state) {
    // Copied before the loop, so the conversion from QByteArray is not timed.
    const std::string text = snapshotText().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * snapshotText().size());
}
BENCHMARK(nlohmannParse)->Unit(benchmark::kMillisecond);

// A fresh store in a temporary folder. The folder is declared first so that it is removed last,
// after the store has been destroyed.
struct BenchStore {
    QTemporaryDir dir;
    std::unique_ptr<LocalStore> store;
    BenchStore() {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = std::make_shared<testing::FakeSecretStore>();
        options.keyService = "tolvane.bench";
        store = LocalStore::open(options);
    }
};

// All five passes go into one store, so only the first meets it fresh. rawRowLoop does the same
// with the same count, which keeps the ratio between the two fair.
void applySnapshot(benchmark::State& state) {
    BenchStore bench;
    for (auto _ : state)
        benchmark::DoNotOptimize(LibrarySyncCoordinator::applySnapshot(*bench.store, snapshot(), {}));
}
BENCHMARK(applySnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

// Seals and applies each row directly, group by group, without the coordinator; what applySnapshot
// takes beyond this is the coordinator's share.
void rawRowLoop(benchmark::State& state) {
    BenchStore bench;
    LibraryStore& library = bench.store->library();
    for (auto _ : state)
        for (const auto* group : {&snapshot().dictionaryEntries, &snapshot().snippets, &snapshot().styles})
            for (const auto& row : *group)
                benchmark::DoNotOptimize(
                    library.applySnapshotRow(row, library.sealWritingProfilePayload(row)));
}
BENCHMARK(rawRowLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
