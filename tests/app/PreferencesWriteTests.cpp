// Assignments: what reaches the file, in which JSON type, and who is told.
#include <QJsonArray>
#include <QSignalSpy>

#include <thread>
#include <vector>

#include "PreferencesFixture.h"
#include "app/AppPreferences.h"
#include "support/EventLoop.h"

namespace tolvane::testing {
namespace {

using S = ModifierShortcut;

class PreferencesWrite : public PreferencesFixture {};

TEST_F(PreferencesWrite, EveryKeyIsWrittenWithItsJsonTypeAndReadsBack) {
    AppPreferences& p = open();
    // The 123 milliseconds show whether a date keeps its fraction. On disk it has to read
    // 1700000000.123 seconds.
    const Date started(std::chrono::milliseconds(1'700'000'000'123));
    const Uuid profile = Uuid::fromString("9C4E7392-DA15-4E6E-8B8D-7D5A65EE0844");
    p.setSpeechModelID("assemblyai.streaming");
    p.setCleanupModelID("cloud.fast-primary");
    p.setFallbackOrder({"assemblyai.streaming", "apple.speech-transcriber"});
    p.setCleanupLevel(CleanupLevel::ultra);
    p.setWritingStyle(WritingStyle::personal);
    p.setActiveWritingProfileID(profile);
    // From the defaults function, control and right option this swaps two lanes: everyday takes
    // right option and voice edit gets function, which is written as "Hold Right Ctrl".
    p.assignShortcut(S::rightOption, ShortcutLane::everyday);
    // The value is false already. The assignment still puts the key into the file, which the
    // checks of "localOnly" below depend on.
    p.setLocalOnlyValue(false);
    p.setIncludeFocusedContext(false);
    // Five minutes ahead of the fixture clock, which this test does not move, so the cooldown is
    // still running when it is read back.
    p.setAccountChallengeCooldownUntil(clock->now() + std::chrono::minutes(5));
    p.setOnboardingCompletedVersion(3);
    p.setOnboardingLastStep(7);
    p.setOnboardingReferralSource("Podcast");
    p.setOnboardingWritingContexts({"Email"});
    p.setOnboardingStartedAt(started);
    p.setLaunchAtLogin(true);

    const QJsonObject disk = onDisk();
    EXPECT_EQ(disk.value("speechModel"), QJsonValue("assemblyai.streaming"));
    EXPECT_EQ(disk.value("fallbackOrder"), (QJsonArray{"assemblyai.streaming", "apple.speech-transcriber"}));
    EXPECT_EQ(disk.value("cleanupLevel"), QJsonValue("ultra"));
    EXPECT_EQ(disk.value("writingStyle"), QJsonValue("personal"));
    EXPECT_EQ(disk.value("activeWritingProfileID"), QJsonValue("9C4E7392-DA15-4E6E-8B8D-7D5A65EE0844"));
    EXPECT_EQ(disk.value("shortcut"), QJsonValue("Hold Right Alt"));
    EXPECT_EQ(disk.value("voiceEditShortcut"), QJsonValue("Hold Right Ctrl"));
    EXPECT_EQ(disk.value("localOnly"), QJsonValue(false));
    EXPECT_EQ(disk.value("includeContext"), QJsonValue(false));
    EXPECT_EQ(disk.value("onboardingCompletedVersion"), QJsonValue(3));
    EXPECT_TRUE(disk.value("onboardingLastStep").isDouble());
    EXPECT_EQ(disk.value("onboardingStartedAt"), (QJsonObject{{"date", 1'700'000'000.123}}));
    EXPECT_EQ(disk.value("launchAtLogin"), QJsonValue(true));
    EXPECT_TRUE(loginItems->registered);
    // Looks at the raw text, because parsing would hide a key written twice. The search also fixes
    // the space after the colon, so a compact output format would fail here.
    EXPECT_EQ(QString::fromUtf8(fileBytes()).count("\"localOnly\": false"), 1);

    // A restart on the same file. The object behind p is destroyed by this call, so p must not be
    // used below.
    AppPreferences& again = open();
    EXPECT_EQ(again.speechModelID(), "assemblyai.streaming");
    // Ultra survives the restart because cloud.fast-primary was stored along with it. With the
    // default cleanup model, which supports none and light, the start would have to settle on
    // another level.
    EXPECT_EQ(again.cleanupLevel(), CleanupLevel::ultra);
    EXPECT_EQ(again.activeWritingProfileID(), profile);
    EXPECT_EQ(again.shortcut(), S::rightOption);
    EXPECT_EQ(again.voiceEditShortcut(), S::function);
    EXPECT_FALSE(again.includeFocusedContext());
    EXPECT_EQ(again.accountChallengeCooldownUntil(), clock->now() + std::chrono::minutes(5));
    EXPECT_EQ(again.onboardingLastStep(), 7);
    EXPECT_EQ(again.onboardingReferralSource(), "Podcast");
    EXPECT_EQ(again.onboardingWritingContexts(), std::vector<std::string>{"Email"});
    EXPECT_EQ(again.onboardingStartedAt(), started);
    EXPECT_TRUE(again.launchAtLogin());
}

TEST_F(PreferencesWrite, AnEqualValueNotifiesNobodyButIsStillWritten) {
    AppPreferences& p = open();
    QSignalSpy spy(&p, &AppPreferences::includeFocusedContextChanged);
    p.setIncludeFocusedContext(true);
    EXPECT_EQ(spy.count(), 0);
    // The start left this key out, so it can only come from the setter. Whether a signal is sent
    // depends on a change of value; whether the file is written does not.
    EXPECT_EQ(onDisk().value("includeContext"), QJsonValue(true));
    p.setIncludeFocusedContext(false);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PreferencesWrite, NoneRemovesTheKey) {
    AppPreferences& p = open();
    // An hour ahead, so that the cooldown is a running one when it is taken away again.
    const Date when = clock->now() + std::chrono::hours(1);
    p.setActiveWritingProfileID(Uuid::random());
    p.setAccountChallengeCooldownUntil(when);
    p.setOnboardingReferralSource("Search");
    p.setOnboardingStartedAt(when);
    p.setOnboardingCompletedAt(when);
    p.setActiveWritingProfileID(std::nullopt);
    p.setAccountChallengeCooldownUntil(std::nullopt);
    p.setOnboardingReferralSource(std::nullopt);
    p.setOnboardingStartedAt(std::nullopt);
    p.setOnboardingCompletedAt(std::nullopt);
    // The keys must be gone, not set to null, which would make the objects differ. What remains is
    // the level written at the start.
    EXPECT_EQ(onDisk(), (QJsonObject{{"cleanupLevel", "light"}}));
}

TEST_F(PreferencesWrite, MediumIsKeptAsHigh) {
    AppPreferences& p = open();
    QSignalSpy spy(&p, &AppPreferences::cleanupLevelChanged);
    p.setCleanupLevel(CleanupLevel::medium);
    // The count is left open: the setter may announce medium first and then high, or high alone.
    // Listeners should read the getter and not count signals.
    EXPECT_GE(spy.count(), 1);
    // Medium turns into high right in the setter, although the default cleanup model is in use and
    // lacks high. Only the replacement of medium is tested here, not the choice of a level the
    // model supports.
    EXPECT_EQ(p.cleanupLevel(), CleanupLevel::high);
    EXPECT_EQ(onDisk().value("cleanupLevel"), QJsonValue("high"));
}

TEST_F(PreferencesWrite, AssigningAShortcutSwapsWithTheLaneThatHeldIt) {
    AppPreferences& p = open();
    QSignalSpy everyday(&p, &AppPreferences::shortcutChanged);
    QSignalSpy ultra(&p, &AppPreferences::ultraShortcutChanged);
    QSignalSpy voiceEdit(&p, &AppPreferences::voiceEditShortcutChanged);
    // Everyday holds function at this point and ultra holds control. Ultra takes function and
    // everyday receives control in return, so no two lanes share a key and no lane is left without
    // one. Voice edit is not involved and stays silent.
    p.assignShortcut(S::function, ShortcutLane::ultra);
    EXPECT_EQ(p.shortcut(), S::control);
    EXPECT_EQ(p.ultraShortcut(), S::function);
    EXPECT_EQ(p.voiceEditShortcut(), S::rightOption);
    EXPECT_EQ(everyday.count(), 1);
    EXPECT_EQ(ultra.count(), 1);
    EXPECT_EQ(voiceEdit.count(), 0);

    // Voice edit holds right option already. The sum stays at the two signals of the swap above,
    // so assigning a lane its own key tells nobody.
    p.assignShortcut(S::rightOption, ShortcutLane::voiceEdit);
    EXPECT_EQ(everyday.count() + ultra.count() + voiceEdit.count(), 2);
    const QJsonObject disk = onDisk();
    EXPECT_EQ(disk.value("shortcut"), QJsonValue("Hold Left Ctrl"));
    EXPECT_EQ(disk.value("ultraShortcut"), QJsonValue("Hold Right Ctrl"));
    EXPECT_EQ(disk.value("voiceEditShortcut"), QJsonValue("Hold Right Alt"));
}

TEST_F(PreferencesWrite, SelectingASpeechModel) {
    AppPreferences& p = open();
    p.setLocalOnly(true);
    const QJsonObject before = onDisk();
    // A refused model gives no result and leaves the file as it was, local-only mode included. The
    // refusal has to come before that mode is switched off.
    EXPECT_EQ(p.selectSpeechModel("deepgram.nova-3"), std::nullopt);
    EXPECT_EQ(onDisk(), before);

    // Local-only mode is left before the cloud model is stored.
    std::vector<std::string> order;
    QObject::connect(&p, &AppPreferences::localOnlyChanged, [&] { order.push_back("localOnly"); });
    // The slot runs while the signal is being sent, so it sees the file as it is at that moment.
    // With the steps reversed the file would briefly hold a cloud model beside localOnly true, and
    // a start from that state moves the model back to the device.
    QObject::connect(&p, &AppPreferences::speechModelIDChanged, [&] {
        order.push_back("speechModel");
        EXPECT_EQ(onDisk().value("localOnly"), QJsonValue(false));
    });
    const auto selected = p.selectSpeechModel("assemblyai.streaming");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->displayName, "Universal Streaming");
    // Exactly one signal of each kind, in this order.
    EXPECT_EQ(order, (std::vector<std::string>{"localOnly", "speechModel"}));
    EXPECT_EQ(onDisk().value("speechModel"), QJsonValue("assemblyai.streaming"));
}

TEST_F(PreferencesWrite, LocalOnlyMovesOnlyACloudSpeechModel) {
    AppPreferences& p = open();
    p.setLocalOnly(true);
    // The model in use already runs on the device, so nothing has to move and no speechModel key
    // is added.
    EXPECT_EQ(onDisk(), (QJsonObject{{"cleanupLevel", "light"}, {"localOnly", true}}));
    p.setLocalOnly(false);
    p.selectSpeechModel("assemblyai.streaming");
    p.setLocalOnly(true);
    // This time a cloud model was selected, so it is replaced in memory and, as checked next, in
    // the file.
    EXPECT_EQ(p.speechModelID(), "apple.speech-transcriber");
    EXPECT_EQ(onDisk().value("speechModel"), QJsonValue("apple.speech-transcriber"));
}

TEST_F(PreferencesWrite, LaunchAtLoginRegistersAndUnregisters) {
    AppPreferences& p = open();
    p.setLaunchAtLogin(true);
    EXPECT_TRUE(loginItems->registered);
    p.setLaunchAtLogin(false);
    EXPECT_FALSE(loginItems->registered);
    // Turning the switch off stores false instead of removing the key.
    EXPECT_EQ(onDisk().value("launchAtLogin"), QJsonValue(false));
}

// The switch must say what will happen at the next login: a failed change turns it off,
// tells the user, and does not try the login item a second time.
TEST_F(PreferencesWrite, AFailedLoginItemChangeTurnsTheSettingOffWithANotice) {
    AppPreferences& p = open();
    // Set after open(), so the failure hits the assignment below and not the start.
    loginItems->failure = "The folder /x/autostart could not be created.";
    QSignalSpy notices(&p, &AppPreferences::noticePosted);
    QSignalSpy changes(&p, &AppPreferences::launchAtLoginChanged);
    p.setLaunchAtLogin(true);
    EXPECT_FALSE(p.launchAtLogin());
    // The value goes to true and back to false, and both changes are announced. A view that
    // follows the signal therefore ends up showing the switch as off.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(onDisk().value("launchAtLogin"), QJsonValue(false));
    // Going back to false must skip the login item. If it went through the public path again, a
    // second change would be counted and a second notice could follow.
    EXPECT_EQ(loginItems->changes, 1);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.front().front().toString(),
              "Launch at login could not be changed: The folder /x/autostart could not be created.");
    // The restart reads the stored false, so the failed attempt is not taken up again.
    EXPECT_FALSE(open().launchAtLogin());
}

// A keyboard, the file before the start, and the lanes expected after applyFirstStartShortcuts().
// The applied field says whether that call returns a value.
struct FirstStartRow {
    const char* name;
    AppPreferences::FirstStartKeyboard keyboard;
    const char* stored;
    bool applied;
    S everyday, ultra, voiceEdit;
};

class FirstStart : public PreferencesFixture, public ::testing::WithParamInterface<FirstStartRow> {};

// Function is the key written as "Hold Right Ctrl". If the keyboard cannot deliver it, everyday
// and ultra change places, giving control and function. If Right Alt is AltGr, voice edit starts
// off. Both can apply at once. One recognised label in any lane blocks the whole adjustment: with
// just ultraShortcut stored, everyday stays on function even without a right Ctrl key. An unknown
// label such as "Hold Caps" does not count as a choice.
TEST_P(FirstStart, ShortcutsFollowWhatTheKeyboardCanDeliver) {
    const FirstStartRow& row = GetParam();
    store(row.stored);
    AppPreferences& p = open();
    EXPECT_EQ(p.applyFirstStartShortcuts(row.keyboard).has_value(), row.applied);
    EXPECT_EQ(p.shortcut(), row.everyday);
    EXPECT_EQ(p.ultraShortcut(), row.ultra);
    EXPECT_EQ(p.voiceEditShortcut(), row.voiceEdit);
    // What was chosen is stored, so the next start keeps it whatever the keyboard.
    AppPreferences& again = open();
    // This keyboard would change all three lanes if nothing were stored, so an empty result proves
    // that the first call wrote its choice. Rows that applied nothing are left out, since their
    // file may still hold no choice, as with the unreadable keyboard.
    if (row.applied) {
        EXPECT_FALSE(again.applyFirstStartShortcuts({true, false, true}).has_value());
    }
    EXPECT_EQ(again.shortcut(), row.everyday);
    EXPECT_EQ(again.ultraShortcut(), row.ultra);
    EXPECT_EQ(again.voiceEditShortcut(), row.voiceEdit);
}

// {readable, rightControlDeliverable, rightAltIsAltGr}
INSTANTIATE_TEST_SUITE_P(
    Preferences, FirstStart,
    ::testing::Values(
        FirstStartRow{
            "undeliverable", {true, false, false}, "{}", true, S::control, S::function, S::rightOption},
        FirstStartRow{"unrecognisedLabelsCountAsNone",
                      {true, false, false},
                      R"({"shortcut":"Hold Caps"})",
                      true,
                      S::control,
                      S::function,
                      S::rightOption},
        FirstStartRow{"storedChoiceKept",
                      {true, false, false},
                      R"({"ultraShortcut":"Hold Right Option"})",
                      false,
                      S::function,
                      S::rightOption,
                      S::control},
        FirstStartRow{"storedFnKept",
                      {true, false, false},
                      R"({"shortcut":"Hold Fn / Globe"})",
                      false,
                      S::function,
                      S::control,
                      S::rightOption},
        // No keyboard can be read (no input group yet): that says nothing about its keys.
        FirstStartRow{"unreadableKeepsTheDefaults",
                      {false, false, true},
                      "{}",
                      false,
                      S::function,
                      S::control,
                      S::rightOption},
        // Right Alt is AltGr: Edit selection starts Off rather than on every @.
        FirstStartRow{"altGrLayout", {true, true, true}, "{}", true, S::function, S::control, S::off},
        FirstStartRow{
            "altGrWithoutRightCtrl", {true, false, true}, "{}", true, S::control, S::function, S::off},
        FirstStartRow{"altGrStoredChoiceKept",
                      {true, true, true},
                      R"({"voiceEditShortcut":"Hold Right Alt"})",
                      false,
                      S::function,
                      S::control,
                      S::rightOption}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesWrite, DeliverableFnKeepsTheDefaults) {
    AppPreferences& p = open();
    // The empty braces leave the keyboard at its member defaults, which call for no change. The
    // call then returns nothing and stores nothing, so the lanes go on following the defaults.
    EXPECT_FALSE(p.applyFirstStartShortcuts({}).has_value());
    EXPECT_EQ(p.shortcut(), S::function);
    EXPECT_FALSE(onDisk().contains("shortcut"));
}

TEST_F(PreferencesWrite, LanesTurnedOffAreStoredAndTakeNoKeyFromAnother) {
    AppPreferences& p = open();
    p.assignShortcut(S::off, ShortcutLane::ultra);
    // Off is not a key and several lanes may hold it. If it were swapped like one, ultra, which is
    // off already, would receive right option here.
    p.assignShortcut(S::off, ShortcutLane::voiceEdit);
    EXPECT_EQ(p.shortcut(), S::function);
    // Off has a label of its own in the file. Removing the key instead would bring the default
    // back at the next start.
    EXPECT_EQ(onDisk().value("ultraShortcut"), QJsonValue("Off"));
    // Giving an off lane a key another lane holds swaps as always: that lane is now off.
    p.assignShortcut(S::function, ShortcutLane::ultra);
    EXPECT_EQ(p.shortcut(), S::off);
    EXPECT_EQ(p.ultraShortcut(), S::function);
    // Two lanes are stored as off now. The repair of colliding keys at the start must not take
    // that for a collision and hand out new keys.
    AppPreferences& again = open();
    EXPECT_EQ(again.shortcut(), S::off);
    EXPECT_EQ(again.ultraShortcut(), S::function);
    EXPECT_EQ(again.voiceEditShortcut(), S::off);
}

TEST_F(PreferencesWrite, ThePrewarmOutcomeIsWrittenOnTheMainThread) {
    AppPreferences& p = open();
    // The main thread is blocked in join() until this call returns, so the call must hand its
    // write over without waiting for the main thread, or both would hang.
    std::thread worker([&p] { p.recordSpeechPrewarmed(true); });
    worker.join();
    // The write may still be pending after join(), so the file is polled until the value shows up.
    EXPECT_TRUE(waitUntil([&] { return onDisk().value("diagnostics.speechPrewarmed") == QJsonValue(true); }));
}

TEST_F(PreferencesWrite, DebugPageIsReadAsText) {
    store(R"({"debug.page":"settings"})");
    EXPECT_EQ(open().debugPage(), "settings");
    // A number is not turned into text here, whereas onboardingLastStep does accept its number as
    // text.
    store(R"({"debug.page":3})");
    EXPECT_EQ(open().debugPage(), std::nullopt);
}

} // namespace
} // namespace tolvane::testing
