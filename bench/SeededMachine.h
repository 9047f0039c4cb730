/*
 * Builds a seeded store in a temporary folder and hands out what an application model needs to
 * start over it. The `Machine` constructor writes the rows through `LocalStore`, and `services()`
 * then assembles a new set of ports on each call, tied to the same folder and the same secret
 * store. `machine()` creates the one shared instance on first use, so a caller that times a start
 * must call it before starting its clock. `residentKilobytes()` stands apart and reads the current
 * process's memory.
 */
#pragma once

// A data folder holding a store of 10,000 typical dictations and a preferences file, made once
// for a benchmark run, and the application model's services over it with every other port a
// fake from tests/support, so no keyring, desktop or network is needed.
#include <QTemporaryDir>

#include <chrono>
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

namespace tolvane::bench {

using namespace tolvane::testing;
using namespace std::chrono_literals;

inline constexpr int storedRowCount = 10000;
// The history screen's page.
inline constexpr std::int64_t historyPage = 1000;
inline constexpr const char* keyService = "bench-app-model";

// Text, cost and durations are the same in each row; the id is new on each call and the times
// follow `createdAt`.
inline DictationResult typicalResult(Date createdAt) {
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
    // Keep in step with `audioDurationSeconds` below: 11250 ms is 11.25 s.
    r.timings.captureMilliseconds = 11250.0;
    r.timings.cleanupMilliseconds = 870.3;
    // Reads both texts, so it must come after they are set.
    r.timings.recordWordCounts(r.rawText, r.finalText);
    // The result is dereferenced unchecked, so the literal must stay one that `parse` accepts.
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
    // Deleted with the `Machine`, which for the shared instance means at normal process exit.
    QTemporaryDir dir;
    // Shared by the seeding store and every later `services()` call, so they all see the same
    // secrets.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();

    Machine() {
        // Changes the whole process's environment, and must run before `services()` asks for the
        // default preferences path, so that a path under the config home lands in this folder.
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        auto store = LocalStore::open(storeOptions());
        // A fixed start gives the same timestamps in every run. Rows are one second apart, so the
        // last, i = 9999, falls at 1,750,009,999.
        const Date start = dateFromSecondsSince1970(1'750'000'000.0);
        std::vector<std::pair<DictationResult, EncodedDictation>> rows;
        for (int i = 0; i < storedRowCount; ++i) {
            auto r = typicalResult(start + std::chrono::seconds(i));
            // Encode before the move below, which empties `r`.
            auto encoded = store->history().encodeDictation(r);
            rows.emplace_back(std::move(r), std::move(encoded));
        }
        // One transaction takes all the rows, and with the encoding already done it has only
        // inserts to perform.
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
        // Held by its concrete type until `setAll` has run; the network monitor below is prepared
        // the same way.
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
        // The callback yields an empty optional, so this runtime is given no environment.
        s.localRuntime =
            std::make_shared<ParakeetRuntime>([] { return std::optional<ParakeetRuntime::Environment>(); });
        s.systemLanguageModel = std::make_shared<FakeSystemLanguageModel>();
        return s;
    }
};

// The local static is built once, even if several threads make the first call together.
inline Machine& machine() {
    static Machine shared;
    return shared;
}

// For a line such as "VmRSS:   51234 kB", `substr(6)` drops the label, and `stol` skips the blanks
// and stops before the unit, giving 51234.
inline long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    // Reached when the file can't be opened or has no such line, so zero means unknown.
    return 0;
}

} // namespace tolvane::bench
