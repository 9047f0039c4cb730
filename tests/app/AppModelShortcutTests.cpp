#include "app/AppModelFixture.h"

#include <functional>
#include <optional>
#include <string>

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "context/InputInterruptionEpochStore.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Field = AppModel::Field;

constexpr const char* polishRefusal =
    "Polish is unavailable right now. Turn off Local-only mode in Settings, or check your connection.";
constexpr const char* editRefusal =
    "Edit selection needs polish available. Turn off Local-only mode in Settings, or check your connection.";

using AppModelShortcuts = testing::AppModelFixture;

struct LaneCase {
    const char* name;
    ShortcutLane lane;
    const char* cleanupModelID;
    bool localOnly;
    // The refusal notice, or none when the dictation starts.
    std::optional<const char*> refusal;
    // What the controller was asked for when it starts.
    std::optional<CleanupLevel> level;
    std::optional<const char*> modelOverride;
};

class Lanes : public testing::AppModelFixture, public ::testing::WithParamInterface<LaneCase> {};

TEST_P(Lanes, APressStartsTheLanesDictationOrRefusesWithSettings) {
    const LaneCase c = GetParam();
    AppModel& m = model();
    m.preferences().setCleanupModelID(c.cleanupModelID);
    m.preferences().setLocalOnlyValue(c.localOnly);
    m.start();
    settle();
    int destinationChanges = 0;
    QObject::connect(&m, &AppModel::changed, &m, [&](Field f) { destinationChanges += f == Field::selectedDestination; });

    holdLane(c.lane);
    settle();
    if (c.refusal) {
        EXPECT_EQ(m.startupIssue(), *c.refusal);
        EXPECT_EQ(m.selectedDestination(), DashboardDestination::settings);
        EXPECT_EQ(m.dictation().state().kind(), DictationState::Case::idle);
        // Again while Settings shows: the notice again, no second page change.
        releaseLane(c.lane);
        m.setStartupIssue(std::nullopt);
        holdLane(c.lane);
        settle();
        EXPECT_EQ(m.startupIssue(), *c.refusal);
        EXPECT_EQ(destinationChanges, 1);
        return;
    }
    ASSERT_TRUE(time.runUntil([&] { return m.dictation().activeSession() != nullptr; }));
    EXPECT_EQ(m.dictation().activeSession()->request.cleanupLevel, *c.level);
    if (c.modelOverride)
        EXPECT_EQ(m.dictation().activeSession()->request.cleanupModelID, *c.modelOverride);
    EXPECT_EQ(m.selectedDestination(), DashboardDestination::home);
}

INSTANTIATE_TEST_SUITE_P(
    AppModelShortcuts, Lanes,
    ::testing::Values(
        LaneCase{"ultraLocalOnlyCloudOnly", ShortcutLane::ultra, "deterministic.local", true, polishRefusal},
        LaneCase{"editWithRuleEngine", ShortcutLane::voiceEdit, "deterministic.local", false, editRefusal},
        LaneCase{"editCloudInLocalOnly", ShortcutLane::voiceEdit, "mistral.mistral-small-latest", true, editRefusal},
        LaneCase{"editUnknownModelPassedThrough", ShortcutLane::voiceEdit, "someone.unknown-model", false, std::nullopt,
                 CleanupLevel::high, "someone.unknown-model"},
        LaneCase{"everydayUsesTheUsersLevel", ShortcutLane::everyday, "deterministic.local", false, std::nullopt,
                 CleanupLevel::high, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelShortcuts, ReleasingAnyLaneFinishesItsCapture) {
    AppModel& m = model();
    m.start();
    settle();
    holdLane(ShortcutLane::everyday);
    ASSERT_TRUE(time.runUntil([&] { return m.dictation().state().kind() == DictationState::Case::listening; }));
    speak();
    releaseLane(ShortcutLane::everyday);
    ASSERT_TRUE(time.runUntil([&] { return m.dictation().state().kind() != DictationState::Case::listening; }));
}

TEST_F(AppModelShortcuts, TwoLanesOnOneKeyLeaveTheMonitorStoppedWithANotice) {
    AppModel& m = model();
    m.preferences().setShortcut(ModifierShortcut::control);
    m.preferences().setUltraShortcut(ModifierShortcut::control);
    m.configureShortcutMonitor();
    EXPECT_FALSE(m.shortcutMonitor().isRunning());
    EXPECT_EQ(m.startupIssue(), "Everyday, Ultra, and Edit selection need different shortcuts.");
}

TEST_F(AppModelShortcuts, NoInputAccessIsTheInputMonitoringNotice) {
    keyMonitor->refuses = true;
    AppModel& m = model();
    m.configureShortcutMonitor();
    EXPECT_FALSE(m.shortcutMonitor().isRunning());
    EXPECT_EQ(m.startupIssue(), "Input Monitoring permission is required.");
}

TEST_F(AppModelShortcuts, MissingPermissionsLeaveItStoppedSilently) {
    permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    AppModel& m = model();
    m.configureShortcutMonitor();
    EXPECT_FALSE(m.shortcutMonitor().isRunning());
    EXPECT_EQ(m.startupIssue(), std::nullopt);
}

TEST_F(AppModelShortcuts, AReconfigureWaitsForTheHeldLane) {
    AppModel& m = model();
    m.start();
    settle();
    holdLane(ShortcutLane::everyday);
    ASSERT_TRUE(time.runUntil([&] { return m.dictation().state().kind() == DictationState::Case::listening; }));
    speak();
    m.preferences().setVoiceEditShortcut(ModifierShortcut::function);
    m.preferences().setShortcut(ModifierShortcut::rightOption);
    m.configureShortcutMonitor();
    settle();
    // Still recording: the user has not let go.
    EXPECT_EQ(m.dictation().state().kind(), DictationState::Case::listening);
    EXPECT_EQ(m.shortcutMonitor().activeLane(), ShortcutLane::everyday);

    releaseLane(ShortcutLane::everyday);
    ASSERT_TRUE(time.runUntil([&] {
        return m.dictation().state().kind() == DictationState::Case::idle &&
               m.shortcutMonitor().shortcuts().at(ShortcutLane::everyday) == ModifierShortcut::rightOption;
    }));
    EXPECT_TRUE(m.shortcutMonitor().isRunning());
}

TEST_F(AppModelShortcuts, SecureInputBlocksStartingButNotSetup) {
    AppModel& m = model();
    m.preferences().setSpeechModelID("assemblyai.universal-streaming");
    m.start();
    settle();
    ASSERT_TRUE(m.isSetupComplete());
    EXPECT_TRUE(m.canStartDictation());
    secureInput->active = true;
    EXPECT_FALSE(m.canStartDictation());
    EXPECT_TRUE(m.isSetupComplete());
}

TEST_F(AppModelShortcuts, TypingElsewhereBumpsThatProcesssInputEpoch) {
    AppModel& m = model();
    m.start();
    settle();
    const auto before = m.insertion().inputEpochs().epoch(4242);
    keyMonitor->key(keymonitor::otherKey, 4242);
    EXPECT_EQ(m.insertion().inputEpochs().epoch(4242), before + 1);
    EXPECT_EQ(m.insertion().inputEpochs().epoch(7), 0u);
}

TEST_F(AppModelShortcuts, CallbacksDoNothingOnceTheModelIsGone) {
    AppModel& m = model();
    m.configureShortcutMonitor();
    ASSERT_TRUE(m.shortcutMonitor().isRunning());
    const auto pressed = m.shortcutMonitor().onPressed;
    const auto released = m.shortcutMonitor().onReleased;
    const auto unavailable = m.shortcutMonitor().onUnavailable;
    const auto input = m.shortcutMonitor().onUserInput;
    const auto sleeping = m.shortcutMonitor().onSystemWillSleep;
    destroyModel();
    pressed(ShortcutLane::everyday, time.now());
    released(ShortcutLane::everyday);
    unavailable("gone");
    input(42);
    sleeping();
    settle();
}

} // namespace
} // namespace tolvane
