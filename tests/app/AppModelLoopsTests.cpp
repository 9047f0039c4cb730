#include "app/AppCoreFixture.h"

#include <functional>
#include <optional>
#include <vector>

#include "app/ModifierShortcutMonitor.h"
#include "app/PermissionCenter.h"
#include "dictation/DictationController.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "speech/AppleSpeechProvider.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Field = AppModel::Field;

struct AppModelLoops : testing::AppCoreFixture {
    void grantRequired(PermissionState state) {
        permissionProbe->set(PermissionKind::microphone, PermissionState::granted);
        permissionProbe->set(PermissionKind::accessibility, PermissionState::granted);
        permissionProbe->set(PermissionKind::inputMonitoring, state);
    }

    // Moves virtual time a millisecond at a time, letting the permission reads on their real
    // worker thread finish before time moves on, so a read never counts as waiting. The virtual
    // time it took until `seen` held, or none within `limit`.
    std::optional<std::chrono::milliseconds> advanceUntil(const std::function<bool()>& seen,
                                                          std::chrono::milliseconds limit) {
        for (auto spent = 0ms; spent <= limit; spent += 1ms) {
            settle();
            if (seen())
                return spent;
            time.sleeps->advance(1ms);
        }
        return std::nullopt;
    }
};

TEST_F(AppModelLoops, GrantingTheLastPermissionStartsTheShortcutsWithinHalfASecond) {
    grantRequired(PermissionState::denied);
    AppModel& app = m();
    app.start();
    settle();
    ASSERT_FALSE(app.shortcutMonitor().isRunning());
    ASSERT_FALSE(app.background().permissionsGrantedWhileRunning());

    grantRequired(PermissionState::granted);
    const auto took = advanceUntil([&] { return app.shortcutMonitor().isRunning(); }, 2000ms);
    ASSERT_TRUE(took.has_value());
    EXPECT_LE(*took, 500ms);
    EXPECT_TRUE(app.background().permissionsGrantedWhileRunning());
}

TEST_F(AppModelLoops, WithdrawingOneStopsTheShortcutsWithinThreeSeconds) {
    grantRequired(PermissionState::granted);
    AppModel& app = m();
    app.start();
    settle();
    ASSERT_TRUE(app.shortcutMonitor().isRunning());

    grantRequired(PermissionState::denied);
    const auto took = advanceUntil([&] { return !app.shortcutMonitor().isRunning(); }, 10'000ms);
    ASSERT_TRUE(took.has_value());
    EXPECT_LE(*took, 3000ms);
    // Everything was granted when the loop began: nothing arrived while running.
    EXPECT_FALSE(app.background().permissionsGrantedWhileRunning());
}

TEST_F(AppModelLoops, ARestartTakesANewBaseline) {
    grantRequired(PermissionState::denied);
    AppModel& app = m();
    app.start();
    settle();
    grantRequired(PermissionState::granted);
    // Whoever restarts the loop has read the change already.
    app.permissions().refresh();
    app.background().startPermissionMonitor();
    ASSERT_FALSE(
        advanceUntil([&] { return app.background().permissionsGrantedWhileRunning(); }, 4000ms).has_value());
    EXPECT_FALSE(app.shortcutMonitor().isRunning());
}

// Speech recognition granted in the desktop's settings while the program runs: the on-device
// engine in use gets its language assets without the user asking again.
TEST_F(AppModelLoops, ASpeechRecognitionGrantWhileRunningInstallsTheOnDeviceAssets) {
    grantRequired(PermissionState::granted);
    permissionProbe->set(PermissionKind::speechRecognition, PermissionState::notDetermined);
    recognizer->status = RecognizerAssetStatus::supported; // the install fails, and says so
    const std::string onDevice(AppleSpeechProvider::modelID);
    AppModel& app = m();
    app.start();
    settle();
    ASSERT_FALSE(app.engines().modelSetupStatus().count(onDevice));

    permissionProbe->set(PermissionKind::speechRecognition, PermissionState::granted);
    const auto took =
        advanceUntil([&] { return app.engines().modelSetupStatus().count(onDevice) != 0; }, 4000ms);
    ASSERT_TRUE(took.has_value());
    EXPECT_LE(*took, 3000ms);
    settle();
    EXPECT_FALSE(app.engines().isInstallingAppleSpeechAssets());
    EXPECT_EQ(app.permissions().speechRecognition(), PermissionState::granted);
}

TEST_F(AppModelLoops, MaintenanceComesAnHourAfterStartNotAtIt) {
    // Audio saved a day ago less ten minutes: still kept at start, expired an hour later.
    wallClock->set(wallClock->now() - 24h + 10min);
    AppModel& app = m();
    const Uuid saved = saveRecoveryAudio();
    wallClock->set(wallClock->now() + 24h - 10min);
    failTranscription(true);
    app.start();
    ASSERT_TRUE(runUntil([&] { return !recoveryPassRunning(); }));
    ASSERT_TRUE(isRecoveryAudioSaved(saved));

    wallClock->set(wallClock->now() + 1h);
    time.advance(3599s, 1s);
    settle();
    EXPECT_TRUE(isRecoveryAudioSaved(saved));
    time.advance(2s, 1s);
    settle();
    EXPECT_FALSE(isRecoveryAudioSaved(saved));
}

struct NetworkCase {
    const char* name;
    std::vector<NetworkPathStatus> updates;
    bool restored;
};

class NetworkRestored : public AppModelLoops, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(NetworkRestored, OnlyAReturnFromOfflineRetriesSavedDictations) {
    const NetworkCase c = GetParam();
    const Uuid saved = saveRecoveryAudio();
    // The launch pass tries once with an engine that fails, so the recording stays saved.
    failTranscription(true);
    AppModel& app = m();
    app.start();
    ASSERT_TRUE(runUntil([&] { return !recoveryPassRunning(); }));
    failTranscription(false);
    // Its next try is due.
    wallClock->advance(SavedDictationRecovery::pauseAfterTry(1));

    for (const NetworkPathStatus status : c.updates)
        network->update(status);
    ASSERT_TRUE(runUntil([&] { return !recoveryPassRunning(); }));
    EXPECT_EQ(app.background().previousRecoveryNetworkStatus(), c.updates.back());
    EXPECT_EQ(!isRecoveryAudioSaved(saved), c.restored);
}

INSTANTIATE_TEST_SUITE_P(
    AppModelLoops, NetworkRestored,
    ::testing::Values(
        NetworkCase{"launchOnline", {NetworkPathStatus::satisfied}, false},
        NetworkCase{"satisfiedTwice", {NetworkPathStatus::satisfied, NetworkPathStatus::satisfied}, false},
        NetworkCase{
            "offlineThenOnline",
            {NetworkPathStatus::satisfied, NetworkPathStatus::unsatisfied, NetworkPathStatus::satisfied},
            true},
        NetworkCase{
            "firstSeenOffline", {NetworkPathStatus::requiresConnection, NetworkPathStatus::satisfied}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelLoops, EachWakeRetriesSavedDictations) {
    const Uuid saved = saveRecoveryAudio();
    failTranscription(true);
    AppModel& app = m();
    app.start();
    app.background().startRecoveryWakeObserver();
    ASSERT_TRUE(runUntil([&] { return !recoveryPassRunning(); }));
    ASSERT_FALSE(!isRecoveryAudioSaved(saved));

    failTranscription(false);
    wallClock->advance(SavedDictationRecovery::pauseAfterTry(1)); // its next try is due
    sleepWake->wake();
    ASSERT_TRUE(runUntil([&] { return !isRecoveryAudioSaved(saved); }));
}

TEST_F(AppModelLoops, TheWakeObserverIsInstalledOnce) {
    AppModel& app = m();
    int installed = 0;
    QObject::connect(&app, &AppModel::changed, &app,
                     [&](Field field) { installed += field == Field::recoveryWakeObserver; });
    app.background().startRecoveryWakeObserver();
    app.background().startRecoveryWakeObserver();
    EXPECT_EQ(installed, 1);
}

TEST_F(AppModelLoops, SleepDuringAHeldDictationSecuresItBeforeTheMachineSleeps) {
    AppModel& app = m();
    app.start();
    settle();
    holdLane(ShortcutLane::everyday);
    ASSERT_TRUE(runUntil([&] { return isListening(); }));
    speak();

    bool slept = false;
    auto sleeping = [](testing::FakeSleepWakeMonitor& monitor, bool& done) -> QCoro::Task<void> {
        co_await monitor.sleep();
        done = true;
    }(*sleepWake, slept);
    ASSERT_TRUE(runUntil([&] { return slept; }));

    // The lane was dropped without a release, and the recording was secured first.
    EXPECT_FALSE(app.shortcutMonitor().activeLane().has_value());
    EXPECT_FALSE(app.dictation().isLive());
    EXPECT_FALSE(sleepWake->sleepHeldBack);
    EXPECT_EQ(app.store().history().recoveryAudioItems().size(), 1u);
}

} // namespace
} // namespace tolvane
