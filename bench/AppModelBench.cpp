// The application model's start-up over a store of 10,000 dictations: construction, then `start`
// until the first local data, the history and the engine availability are published, beside
// opening the same store and reading its history page alone. The model's share is what it adds
// on top of the read it must do anyway. Reports the process's resident set once the model is
// idle. Every port is a fake, so no keyring, desktop or network is needed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "cloud/HttpTransport.h"
#include "speech/ParakeetRuntime.h"
#include "storage/StoreCore.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAudioInput.h"
#include "support/FakeBundleInfo.h"
#include "support/FakeDesktopPorts.h"
#include "support/FakeExternalBrowser.h"
#include "support/FakeKeyMonitor.h"
#include "support/FakeLoginItems.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/FakeOnDeviceRecognizer.h"
#include "support/FakePermissionProbe.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSecureInputProbe.h"
#include "support/FakeSleepWakeMonitor.h"
#include "support/FakeSystemLanguageModel.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int storedRowCount = 10000;
// The history screen's page.
constexpr std::int64_t historyPage = 1000;
constexpr const char* keyService = "bench-app-model";

DictationResult typicalResult(Date createdAt) {
    DictationResult r;
    r.id = Uuid::random();
    r.createdAt = createdAt;
    r.targetBundleIdentifier = "org.mozilla.firefox";
    r.rawText = "so um I wanted to follow up on the meeting yesterday about the quarterly numbers and uh see "
                "whether we could move the review to Thursday afternoon because Maria is out on Friday";
    r.finalText =
        "I wanted to follow up on yesterday's meeting about the quarterly numbers and see whether we "
        "could move the review to Thursday afternoon, because Maria is out on Friday.";
    r.providerTrace = {{"deepgram", "nova-3", createdAt, createdAt + 820ms, false, 200, std::nullopt}};
    r.timings = StageTimings::forThisProcess();
    r.timings.captureMilliseconds = 11250.0;
    r.timings.cleanupMilliseconds = 870.3;
    r.timings.recordWordCounts(r.rawText, r.finalText);
    r.estimatedCostUSD = *Decimal::parse("0.000914");
    r.insertionOutcome = InsertionOutcome::accessibilityReplacement;
    r.recoverabilityState = RecoverabilityState::textSaved;
    r.audioDurationSeconds = 11.25;
    r.speechModelID = "apple.speech-transcriber";
    r.cleanupModelID = "deterministic.local";
    r.cleanupLevel = CleanupLevel::high;
    r.operation = DictationOperation::dictation;
    return r;
}

// A data folder holding a store of `storedRowCount` dictations and a preferences file, made
// once for the whole run; every start-up opens the same file.
struct Machine {
    QTemporaryDir dir;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();

    Machine() {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        auto store = LocalStore::open(storeOptions());
        const Date start = dateFromSecondsSince1970(1'750'000'000.0);
        std::vector<std::pair<DictationResult, EncodedDictation>> rows;
        for (int i = 0; i < storedRowCount; ++i) {
            auto r = typicalResult(start + std::chrono::seconds(i));
            auto encoded = store->history().encodeDictation(r);
            rows.emplace_back(std::move(r), std::move(encoded));
        }
        storeCore(*store).write([&](WriteTransaction& tx) {
            for (const auto& [r, encoded] : rows)
                storeCore(*store).insertDictation(tx, r, encoded);
        });
    }

    LocalStore::Options storeOptions() const {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = secrets;
        options.keyService = keyService;
        return options;
    }

    AppModelServices services() const {
        AppModelServices s;
        AppPreferences::Options preferenceOptions;
        preferenceOptions.loginItems = std::make_shared<FakeLoginItems>();
        s.preferences = std::make_shared<AppPreferences>(
            AppPreferences::openStore(AppPreferences::defaultFilePath()), preferenceOptions);
        auto permissions = std::make_shared<FakePermissionProbe>();
        permissions->setAll(PermissionState::granted);
        s.permissionProbe = permissions;
        s.storeOptions = storeOptions();
        s.secrets = secrets;
        s.bundle = std::make_shared<FakeBundleInfo>();
        s.transport = std::make_shared<HttpTransport>();
        s.browser = std::make_shared<FakeExternalBrowser>();
        s.keyMonitor = std::make_shared<FakeKeyMonitor>();
        s.secureInput = std::make_shared<FakeSecureInputProbe>();
        s.sleepWake = std::make_shared<FakeSleepWakeMonitor>();
        auto network = std::make_shared<FakeNetworkPathMonitor>();
        network->update(NetworkPathStatus::satisfied);
        s.network = network;
        s.audioInput = std::make_shared<FakeAudioInput>();
        s.accessibility = std::make_shared<FakeAccessibility>();
        s.windows = std::make_shared<FakeWindowList>();
        s.pasteboard = std::make_shared<FakePasteboard>();
        s.keystrokes = std::make_shared<FakeKeystrokes>();
        s.recognizer = std::make_shared<FakeOnDeviceRecognizer>();
        s.localRuntime =
            std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
        s.systemLanguageModel = std::make_shared<FakeSystemLanguageModel>();
        return s;
    }
};

Machine& machine() {
    static Machine shared;
    return shared;
}

bool ready(const AppModel& model) {
    return !model.history().empty() && !model.writingProfiles().empty() &&
           !model.speechAvailability().empty();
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

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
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
