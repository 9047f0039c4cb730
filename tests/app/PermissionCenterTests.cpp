/*
 * Checks how permission states travel from a fake probe into the permission center, and what the
 * request actions do with the answers. The center holds its own copy of the states, which a
 * refresh updates from the probe. The actions ask for a permission or guide the user to a settings
 * page, then report through hooks that the fixture records as a list of names and an optional
 * notice. The usual pattern is to set up the probe, run an action, then compare the recorded
 * calls, whose order matters.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/PermissionActions.h"
#include "app/PermissionCenter.h"
#include "support/EventLoop.h"
#include "support/FakePermissionProbe.h"

namespace tolvane {
namespace {

using testing::FakePermissionProbe;
using testing::runTask;
constexpr auto granted = PermissionState::granted;
constexpr auto denied = PermissionState::denied;
constexpr auto undetermined = PermissionState::notDetermined;

// The member order matters: the center is built on the probe, and the actions refer to the center
// and reach the two records through their hooks. Being declared last, the actions are destroyed
// first.
struct PermissionsFixture : ::testing::Test {
    // Shared with the center, so a test can change the answers after the center has been built.
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    PermissionCenter center{probe};
    // Hook names in the order they ran, so comparing the whole vector also catches a wrong order
    // or an extra call.
    std::vector<std::string> calls;
    // The last text an action asked to show, or empty if there was none.
    std::optional<std::string> notice;

    // The hooks are passed by position, so each recorded name has to stay in the slot of the hook
    // it names.
    PermissionActions actions{center, PermissionActions::Hooks{
                                          [this] { calls.push_back("prepareAudioCapture"); },
                                          [this] { calls.push_back("configureShortcutMonitor"); },
                                          [this] { calls.push_back("startPermissionMonitor"); },
                                          [this] { calls.push_back("refreshAvailability"); },
                                          [this] { calls.push_back("installSpeechAssets"); },
                                          [this](std::string text) { notice = std::move(text); },
                                      }};
};

TEST_F(PermissionsFixture, StartsUndeterminedUntilTheFirstRefresh) {
    // The probe already answers denied, so the undetermined states below show that building the
    // center does not apply the probe's answers.
    probe->setAll(denied);
    for (auto kind : {PermissionKind::microphone, PermissionKind::accessibility,
                      PermissionKind::inputMonitoring, PermissionKind::speechRecognition})
        EXPECT_EQ(center.state(kind), undetermined);
    center.refresh();
    EXPECT_EQ(center.accessibility(), denied);
    EXPECT_EQ(center.inputMonitoring(), denied);
    EXPECT_EQ(center.reason(PermissionKind::inputMonitoring), "Allow Input Monitoring.");
}

TEST_F(PermissionsFixture, RequiredPermissionsAreTheFirstThreeWhateverSpeechIs) {
    struct Case {
        PermissionState microphone, accessibility, inputMonitoring, speech;
        bool required;
    };
    // The first two rows show that speech recognition is not needed, and the last that it cannot
    // stand in for the other three. Denied and undetermined both count as not granted.
    const Case cases[] = {
        {granted, granted, granted, denied, true},
        {granted, granted, granted, undetermined, true},
        {denied, granted, granted, granted, false},
        {granted, undetermined, granted, granted, false},
        {granted, granted, denied, granted, false},
        {undetermined, undetermined, undetermined, granted, false},
    };
    // All four states are set before the one refresh, so nothing is left over from the previous
    // row.
    for (const auto& c : cases) {
        probe->set(PermissionKind::microphone, c.microphone);
        probe->set(PermissionKind::accessibility, c.accessibility);
        probe->set(PermissionKind::inputMonitoring, c.inputMonitoring);
        probe->set(PermissionKind::speechRecognition, c.speech);
        center.refresh();
        EXPECT_EQ(center.requiredPermissionsGranted(), c.required);
    }
}

TEST_F(PermissionsFixture, ApplyingTheSameStatesTwiceNotifiesNobody) {
    // The spies have to exist before the first refresh, which is the one that should emit.
    QSignalSpy microphone(&center, &PermissionCenter::microphoneChanged);
    QSignalSpy speech(&center, &PermissionCenter::speechRecognitionChanged);
    probe->setAll(granted);
    center.refresh();
    // The first refresh moves each state from undetermined to granted and emits once. This one
    // finds the same values and must stay silent, so the counts remain at 1.
    center.refresh();
    EXPECT_EQ(microphone.count(), 1);
    EXPECT_EQ(speech.count(), 1);
}

TEST_F(PermissionsFixture, BackgroundRefreshAppliesOnTheMainThread) {
    probe->setAll(granted);
    // The check that follows needs the states already applied when the task ends, not at some
    // later turn of the event loop.
    runTask(center.refreshInBackground());
    EXPECT_TRUE(center.requiredPermissionsGranted());
}

TEST_F(PermissionsFixture, AccessibilityAlreadyGrantedOpensNothingButRestartsTheLoop) {
    probe->set(PermissionKind::accessibility, granted);
    // The page could be opened, so the empty list below shows that the action chose not to open
    // it.
    probe->openablePages = {PermissionKind::accessibility};
    actions.requestAccessibilityAccess();
    EXPECT_FALSE(notice);
    EXPECT_TRUE(probe->openedPages.empty());
    // The monitor is started again even with nothing to ask for.
    EXPECT_EQ(calls, std::vector<std::string>{"startPermissionMonitor"});
}

TEST_F(PermissionsFixture, AccessibilityRequestTurnsItOnWhereTheDesktopAllows) {
    probe->set(PermissionKind::accessibility, denied);
    // The request itself flips the state here, so the user needs no trip to the settings and no
    // notice.
    probe->answerRequestWith(PermissionKind::accessibility, granted);
    actions.requestAccessibilityAccess();
    EXPECT_EQ(center.accessibility(), granted);
    EXPECT_FALSE(notice);
}

TEST_F(PermissionsFixture, GuidanceNamesThePageThatOpenedOrSaysWhatToDoByHand) {
    struct Case {
        PermissionKind kind;
        bool opens;
        std::string notice;
    };
    // A page that opens gets a text naming it, and the microphone has wording of its own. When no
    // page opens, the text tells the user what to do by hand.
    const Case cases[] = {
        {PermissionKind::inputMonitoring, true, "Allow Tolvane under Input Monitoring, then return here."},
        {PermissionKind::accessibility, true, "Allow Tolvane under Accessibility, then return here."},
        {PermissionKind::microphone, true, "Choose your microphone as the input device, then return here."},
        {PermissionKind::speechRecognition, true,
         "Allow Tolvane under Speech Recognition, then return here."},
        {PermissionKind::inputMonitoring, false, "By hand: allow Input Monitoring."},
        {PermissionKind::microphone, false, "By hand: allow Microphone."},
    };
    for (const auto& c : cases) {
        // Starts each row with no page that can open, or one allowed by an earlier row would still
        // open.
        probe->openablePages.clear();
        if (c.opens)
            probe->openablePages.insert(c.kind);
        notice.reset();
        actions.guidePermissionInSystemSettings(false, c.kind);
        EXPECT_EQ(notice, c.notice);
    }
    notice.reset();
    // No page can be opened after the last row, so passing false here would give the by-hand text.
    // Passing true must leave the notice unset.
    actions.guidePermissionInSystemSettings(true, PermissionKind::microphone);
    EXPECT_FALSE(notice);
}

TEST_F(PermissionsFixture, InputMonitoringMissingOpensItsPageWithTheNotice) {
    probe->set(PermissionKind::inputMonitoring, denied);
    probe->openablePages = {PermissionKind::inputMonitoring};
    actions.requestInputMonitoringAccess();
    EXPECT_EQ(probe->openedPages, std::vector{PermissionKind::inputMonitoring});
    // Stops the test here if there is no notice, since the next line dereferences it.
    ASSERT_TRUE(notice);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(notice->rfind("Allow Tolvane under Input Monitoring", 0), 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"startPermissionMonitor"});
}

TEST_F(PermissionsFixture, MicrophoneGrantedPreparesCaptureRefusedOnlyConfiguresTheMonitor) {
    probe->answerRequestWith(PermissionKind::microphone, granted);
    runTask(actions.requestMicrophoneAccess());
    // Capture is prepared before the shortcut monitor is configured.
    EXPECT_EQ(calls, (std::vector<std::string>{"prepareAudioCapture", "configureShortcutMonitor"}));

    // Drops the calls of the granted round, which would otherwise still be at the front of the
    // list.
    calls.clear();
    probe->answerRequestWith(PermissionKind::microphone, denied);
    runTask(actions.requestMicrophoneAccess());
    EXPECT_EQ(center.microphone(), denied);
    EXPECT_EQ(calls, std::vector<std::string>{"configureShortcutMonitor"});
}

TEST_F(PermissionsFixture, SpeechRecognitionAnswersTable) {
    struct Case {
        PermissionState answer;
        std::vector<std::string> calls;
        std::optional<std::string> notice;
    };
    // These steps follow every answer, in this order.
    const std::vector<std::string> always{"refreshAvailability", "configureShortcutMonitor",
                                          "startPermissionMonitor"};
    // Puts one extra step in front of the common ones: with("installSpeechAssets") gives four
    // calls, starting with the install.
    auto with = [&](std::string first) {
        std::vector<std::string> all{std::move(first)};
        all.insert(all.end(), always.begin(), always.end());
        return all;
    };
    // Only a grant installs the assets and only a denial shows a notice. An answer that stays
    // undetermined does neither.
    const Case cases[] = {
        {granted, with("installSpeechAssets"), std::nullopt},
        {denied, always, std::string(PermissionActions::speechRecognitionOffNotice)},
        {undetermined, always, std::nullopt},
    };
    for (const auto& c : cases) {
        // Takes back the answer of the previous row, so each request starts from an undecided
        // permission.
        probe->set(PermissionKind::speechRecognition, undetermined);
        probe->answerRequestWith(PermissionKind::speechRecognition, c.answer);
        calls.clear();
        notice.reset();
        runTask(actions.requestSpeechRecognitionAccess());
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(notice, c.notice);
    }
}

} // namespace
} // namespace tolvane
