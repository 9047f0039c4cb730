/*
 * Drives the app model through a fake keyboard, clock, microphone and speech engine, and checks
 * what a press of a lane's key leads to: a dictation, a refusal with a notice, or nothing the user
 * can see. Tests that need a setting, a broker address or a transcript put it in place before
 * start(), then play key events and move the clock by hand. Results are read from the dictation
 * state, the startup notice, the selected page, History and the fake text field. A chord with
 * another key or a click is the thread through most suites, since lane keys are also ordinary
 * modifier keys. The last tests cover the shortcut monitor itself: when it runs, when it is
 * reconfigured and what its callbacks may touch.
 */
#include "app/AppCoreFixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "base/audio/SpeechPresence.h"
#include "cloud/DeploymentConfiguration.h"
#include "context/InputInterruptionEpochStore.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationController.h"
#include "support/SoundFixtures.h"
#include "support/TakeTestAccess.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Field = AppModel::Field;

// Each refusal names the remedy that applies.
constexpr const char* polishRefusalLocalOnly =
    "Polish is unavailable right now. Turn off Local-only mode in Settings.";
// The tests compare these sentences whole, so a change of wording in the app must be made here
// too. This one is for a cloud model that Local-only mode keeps off; the next is for the rule
// engine with Local-only mode off.
constexpr const char* editRefusalLocalOnly =
    "Edit selection needs its cloud Cleanup model, which Local-only mode keeps off. Turn off Local-only mode "
    "in Settings.";
constexpr const char* editRefusalRuleEngine =
    "Edit selection needs an AI Cleanup model. Choose one under Cleanup in the Tolvane menu.";

using AppModelShortcuts = testing::AppCoreFixture;

// One row holds the settings before the press and the result it must have. A refusal sends the
// test down the refusing path, serviceConfigured = false down the silent one, and every other row
// must start a dictation. level and modelOverride are looked at only on that last path, and an
// empty one there means the value is not checked, not that the request must lack it.
struct LaneCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    ShortcutLane lane;
    const char* cleanupModelID;
    bool localOnly;
    // The refusal notice, or none when the dictation starts.
    std::optional<const char*> refusal;
    // What the controller was asked for when it starts.
    std::optional<CleanupLevel> level;
    std::optional<const char*> modelOverride;
    // Whether the deployment names a broker.
    bool serviceConfigured = true;
};

// The fixture supplies the fakes and the lane helpers, and the parameter interface supplies
// GetParam(); TEST_P needs both in one class.
class Lanes : public testing::AppCoreFixture, public ::testing::WithParamInterface<LaneCase> {};

// Runs one row along one of three paths. The refusing and silent paths return early, so the checks
// at the end apply only to rows that start a dictation.
TEST_P(Lanes, APressStartsTheLanesDictationOrADeliberateOneIsRefusedWithSettings) {
    const LaneCase c = GetParam();
    // Rows without a service leave this key out of the bundle, and that alone decides whether
    // Ultra and Edit selection have a key to listen to.
    if (c.serviceConfigured)
        bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    AppModel& app = m();
    // Kept as a list, so that comparing it with a one-element vector checks the number of signals
    // as well as the text.
    std::vector<QString> refusalsShown;
    QObject::connect(&app, &AppModel::shortcutRefused, &app,
                     [&](const QString& message) { refusalsShown.push_back(message); });
    // The raw ID is stored, even one that names no known model; how the app judges it is part of
    // what the table tests.
    app.preferences().setCleanupModelID(c.cleanupModelID);
    app.preferences().setLocalOnlyValue(c.localOnly);
    app.start();
    settle();
    // Edit selection works on selected text.
    setField("teh quick brown fox", TextRange{0, 9});
    // Counts page changes only. changed also fires for other fields, and for those the comparison
    // adds 0.
    int destinationChanges = 0;
    QObject::connect(&app, &AppModel::changed, &app,
                     [&](Field f) { destinationChanges += f == Field::selectedDestination; });

    holdLane(c.lane);
    settle();
    // The refusal is tied to the release, not to the press or to a timer, because until the key
    // comes up the app cannot know whether a second key will follow.
    if (c.refusal) {
        // Nothing while the key is held, however long: it may be a shortcut's first key.
        time.advance(AppModel::pressConfirmationTime * 3);
        EXPECT_EQ(app.startupIssue(), std::nullopt);
        // Let go alone: a deliberate press, refused.
        releaseLane(c.lane);
        EXPECT_EQ(app.startupIssue(), *c.refusal);
        EXPECT_EQ(app.selectedDestination(), DashboardDestination::settings);
        EXPECT_EQ(app.dictation().state().kind(), DictationState::Case::idle);
        // The pill is told, to show it where the user is looking.
        EXPECT_EQ(refusalsShown, std::vector<QString>{QString::fromUtf8(*c.refusal)});
        // Again while Settings shows: the notice again, no second page change.
        app.setStartupIssue(std::nullopt);
        // The notice was cleared just before, so finding it again below proves the second press
        // was refused too and not that the first notice stayed.
        holdLane(c.lane);
        // The first press was held for three confirmation times, this one for a single one:
        // reaching the limit is enough for the press to count as deliberate.
        time.advance(AppModel::pressConfirmationTime);
        releaseLane(c.lane);
        EXPECT_EQ(app.startupIssue(), *c.refusal);
        // The first refusal moved the page from home to Settings; the second found Settings
        // already selected and must not report a change.
        EXPECT_EQ(destinationChanges, 1);
        return;
    }
    // Such rows expect no refusal either, although the same settings with a broker would give one.
    if (!c.serviceConfigured) {
        // A lane this copy can never serve listens to no key: nothing, however it is pressed.
        time.advance(AppModel::pressConfirmationTime * 3);
        releaseLane(c.lane);
        // Another second after the release, so a notice or a dictation that came late would still
        // be caught by the checks below.
        time.advance(1000ms, 50ms);
        EXPECT_EQ(app.startupIssue(), std::nullopt);
        EXPECT_TRUE(refusalsShown.empty());
        EXPECT_EQ(app.selectedDestination(), DashboardDestination::home);
        EXPECT_EQ(app.dictation().state().kind(), DictationState::Case::idle);
        EXPECT_FALSE(app.audioCapture().isCapturingSession());
        return;
    }
    // An assertion that stops the test, because the lines below dereference the active session.
    ASSERT_TRUE(runUntil([&] { return app.dictation().activeSession() != nullptr; }));
    if (c.level) {
        // The request is read from inside the running session, so this checks what the controller
        // was really asked for and not just the preference.
        EXPECT_EQ(TakeTestAccess::request(*app.dictation().activeSession()).cleanupLevel, *c.level);
    }
    if (c.modelOverride) {
        EXPECT_EQ(TakeTestAccess::request(*app.dictation().activeSession()).cleanupModelID, *c.modelOverride);
    }
    // A dictation that starts leaves the user on the page they were on, unlike a refusal.
    EXPECT_EQ(app.selectedDestination(), DashboardDestination::home);
}

// Rows come in pairs that differ in one setting. Ultra in Local-only mode is refused when a broker
// is named, but ultraWithoutAServiceInLocalOnly expects silence, so a missing service outranks the
// refusal. Likewise editWithRuleEngine and editWithoutAService share lane, model and mode, and
// only the first shows a notice.
INSTANTIATE_TEST_SUITE_P(
    AppModelShortcuts, Lanes,
    ::testing::Values(LaneCase{"ultraLocalOnlyCloudOnly", ShortcutLane::ultra, "deterministic.local", true,
                               polishRefusalLocalOnly, std::nullopt, std::nullopt},
                      LaneCase{"editWithRuleEngine", ShortcutLane::voiceEdit, "deterministic.local", false,
                               editRefusalRuleEngine, std::nullopt, std::nullopt},
                      LaneCase{"editCloudInLocalOnly", ShortcutLane::voiceEdit, "cloud.fast-primary", true,
                               editRefusalLocalOnly, std::nullopt, std::nullopt},
                      // An unknown model is judged as the first production model, here the rule engine.
                      LaneCase{"editUnknownModelJudgedAsFirst", ShortcutLane::voiceEdit,
                               "someone.unknown-model", false, editRefusalRuleEngine, std::nullopt,
                               std::nullopt},
                      LaneCase{"editPassesTheStoredModel", ShortcutLane::voiceEdit, "cloud.fast-primary",
                               false, std::nullopt, CleanupLevel::high, "cloud.fast-primary"},
                      LaneCase{"everydayAsksForNothing", ShortcutLane::everyday, "deterministic.local", false,
                               std::nullopt, std::nullopt, std::nullopt},
                      LaneCase{"ultraWithoutAService", ShortcutLane::ultra, "deterministic.local", false,
                               std::nullopt, std::nullopt, std::nullopt, false},
                      LaneCase{"ultraWithoutAServiceInLocalOnly", ShortcutLane::ultra, "cloud.fast-primary",
                               true, std::nullopt, std::nullopt, std::nullopt, false},
                      LaneCase{"editWithoutAService", ShortcutLane::voiceEdit, "deterministic.local", false,
                               std::nullopt, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A lane that can only refuse right now shows nothing for a chord, at any hold length: a slow
// Ctrl+S, a Ctrl+click, AltGr typing.
struct SlowChordCase {
    const char* name;
    // How long the lane's key is down alone before the second input arrives.
    std::chrono::milliseconds held;
    // True plays a left mouse button as the second input, false an ordinary key.
    bool click;
};

class SlowChords : public testing::AppCoreFixture, public ::testing::WithParamInterface<SlowChordCase> {};

// The counterpart of the refusing rows in Lanes: there the key is let go alone and the notice
// appears, here something else is pressed first and it must not.
TEST_P(SlowChords, OnARefusingLaneShowNothing) {
    const SlowChordCase c = GetParam();
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    AppModel& app = m();
    std::vector<QString> refusalsShown;
    QObject::connect(&app, &AppModel::shortcutRefused, &app,
                     [&](const QString& message) { refusalsShown.push_back(message); });
    // With a broker named and Local-only mode on, both lanes below are in the refusing state, so a
    // dictation cannot start and hide a wrongly shown notice.
    app.preferences().setLocalOnlyValue(true);
    app.start();
    settle();
    // Both lanes run on the same model and are judged together after the loop, so a notice from
    // either one fails the row.
    for (const ShortcutLane lane : {ShortcutLane::ultra, ShortcutLane::voiceEdit}) {
        holdLane(lane);
        time.advance(c.held);
        // The second input comes while the lane's key is still down. That is what turns the hold
        // into a chord, and the release after it must not count as a deliberate press.
        if (c.click)
            keys->pointer(keymonitor::EventKind::leftMouseDown, 812);
        else
            keys->key(keymonitor::otherKey, 812);
        releaseLane(lane);
        // Time for a late notice to appear before the next lane is tried.
        time.advance(500ms, 50ms);
    }
    EXPECT_TRUE(refusalsShown.empty());
    EXPECT_EQ(app.startupIssue(), std::nullopt);
    EXPECT_EQ(app.selectedDestination(), DashboardDestination::home);
}

// The holds run from 250 ms to 3 s because their length must not matter on a refusing lane.
// key3000 waits three full seconds before the letter and still expects no notice.
INSTANTIATE_TEST_SUITE_P(AppModelShortcuts, SlowChords,
                         ::testing::Values(SlowChordCase{"key250", 250ms, false},
                                           SlowChordCase{"key400", 400ms, false},
                                           SlowChordCase{"click400", 400ms, true},
                                           SlowChordCase{"key3000", 3000ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The physical key is pressed here instead of going through the lane helper, since a lane that is
// off has no key of its own. Right Control is the key that starts a dictation in the later tests,
// which leave the preferences as they are.
TEST_F(AppModelShortcuts, ALaneTurnedOffIgnoresItsKey) {
    AppModel& app = m();
    app.preferences().assignShortcut(ModifierShortcut::off, ShortcutLane::everyday);
    app.start();
    settle();
    keys->press(keymonitor::keyRightControl);
    time.advance(1000ms, 50ms);
    // Checked with the key still down after a full second, when a working lane would have been
    // recording.
    EXPECT_EQ(app.dictation().state().kind(), DictationState::Case::idle);
    EXPECT_FALSE(app.audioCapture().isCapturingSession());
    keys->release(keymonitor::keyRightControl);
    EXPECT_EQ(app.startupIssue(), std::nullopt);
}

// Requires only that the state leaves listening, whichever state comes next, so the steps after
// the capture are not pinned here.
TEST_F(AppModelShortcuts, ReleasingAnyLaneFinishesItsCapture) {
    AppModel& app = m();
    app.start();
    settle();
    holdLane(ShortcutLane::everyday);
    ASSERT_TRUE(runUntil([&] { return app.dictation().state().kind() == DictationState::Case::listening; }));
    speak();
    releaseLane(ShortcutLane::everyday);
    ASSERT_TRUE(runUntil([&] { return app.dictation().state().kind() != DictationState::Case::listening; }));
}

// What a PC keyboard's shortcuts do to the lanes' keys: each is a press that ends before it
// was a dictation, and leaves nothing behind.
struct ChordCase {
    // The name is more than a label: Chords skips its cue check for a name that contains "After",
    // in that exact spelling. A new row must use the word only if its cue may be shown.
    const char* name;
    // Plays the inputs and their timing on the fixture it is given. In Chords it also presses and
    // releases the lane's key; in ChordsAfterSpeech the test holds that key itself and this adds
    // only the interruption.
    std::function<void(testing::AppCoreFixture&)> keys;
};

class Chords : public testing::AppCoreFixture, public ::testing::WithParamInterface<ChordCase> {};

TEST_P(Chords, LeaveNoTrace) {
    // Nothing is said in any of them: the engine hears no words.
    speech->defaultScript.transcript = "";
    AppModel& app = m();
    app.start();
    settle();
    // The range covers the 18 characters of the text, so an insertion by mistake would replace the
    // whole of it and show in the field check below.
    setField("the whole document", TextRange{0, 18});
    // Taken after start-up and compared later as a difference, so rows that were there before the
    // chord do not matter.
    const auto rowsBefore = app.store().history().searchDictations(1000, "").dictations.size();
    // Counts how often the controller reports that it has acknowledged the shortcut to the user. A
    // chord that ends early enough must never get that far.
    int shownCues = 0;
    app.dictation().setOnShortcutAcknowledged([&] { ++shownCues; });
    GetParam().keys(*this);
    // Idle alone is not taken as the end. The session ID must be gone and the capture closed as
    // well, or something would still be winding down while the checks run.
    ASSERT_TRUE(runUntil([&] {
        return app.dictation().state().kind() == DictationState::Case::idle &&
               !app.dictation().currentSessionID() && !app.audioCapture().isCapturingSession();
    }));
    // Two more seconds, so that a notice, a History row or an insertion that arrives late is also
    // seen.
    time.advance(2000ms, 50ms);
    EXPECT_EQ(app.startupIssue(), std::nullopt);
    EXPECT_EQ(app.dictation().lastNotice(), std::nullopt);
    EXPECT_EQ(app.selectedDestination(), DashboardDestination::home);
    EXPECT_EQ(app.store().history().searchDictations(1000, "").dictations.size(), rowsBefore);
    // The chord may have opened the microphone, so its sound must not be kept as recovery audio
    // either.
    EXPECT_TRUE(app.store().history().recoveryAudioItems().empty());
    EXPECT_EQ(ax->at(field).value, "the whole document");
    EXPECT_FALSE(app.audioCapture().isCapturingSession());
    // Of the rows below, only ctrlShiftAfterAWhileSayingNothing has "After" in its name. There the
    // press was confirmed before Shift came, so a cue is allowed.
    if (std::string(GetParam().name).find("After") == std::string::npos) {
        EXPECT_EQ(shownCues, 0);
    }
}

using namespace keymonitor;
// Each function ends with its lane key released. A row that left one down would keep the wait for
// idle in the test from being a fair check.
INSTANTIATE_TEST_SUITE_P(
    AppModelShortcuts, Chords,
    ::testing::Values(
        ChordCase{"aTapOfEachLaneKey",
                  [](testing::AppCoreFixture& f) {
                      for (const std::uint16_t key : {keyRightControl, keyLeftControl, keyRightOption}) {
                          f.keys->press(key);
                          // Each tap lasts 60 ms and is followed by a 300 ms pause, so the three
                          // are separate presses and not a chord among themselves.
                          f.time.advance(60ms);
                          f.keys->release(key);
                          f.time.advance(300ms, 50ms);
                      }
                  }},
        ChordCase{"ctrlCAtMachineSpeed",
                  [](testing::AppCoreFixture& f) {
                      // The whole chord takes 30 ms: the letter comes 10 ms after Control and the
                      // release 20 ms after that.
                      f.keys->press(keyLeftControl);
                      f.time.advance(10ms);
                      f.keys->key(otherKey, 812);
                      f.time.advance(20ms);
                      f.keys->release(keyLeftControl);
                  }},
        ChordCase{"rightCtrlVAtTypingSpeed",
                  [](testing::AppCoreFixture& f) {
                      f.keys->press(keyRightControl);
                      // Sound has already come in when the letter arrives, so this row also checks
                      // that captured audio is dropped with the press.
                      f.microphone->read(800, f.time.now(), 3000);
                      f.time.advance(120ms);
                      f.keys->key(otherKey, 812);
                      f.keys->release(keyRightControl);
                  }},
        ChordCase{"ctrlClick",
                  [](testing::AppCoreFixture& f) {
                      f.keys->press(keyRightControl);
                      f.time.advance(90ms);
                      // A mouse button counts as the second input just as a key does, so
                      // Ctrl+click must leave no trace either.
                      f.keys->pointer(EventKind::leftMouseDown, 812);
                      f.keys->release(keyRightControl);
                  }},
        ChordCase{"altGrLetter",
                  [](testing::AppCoreFixture& f) {
                      f.keys->press(keyRightOption);
                      f.time.advance(40ms);
                      f.keys->key(otherKey, 812);
                      f.keys->release(keyRightOption);
                  }},
        // Confirmed, but nothing said: nothing to keep, nothing to say.
        ChordCase{"ctrlShiftAfterAWhileSayingNothing",
                  [](testing::AppCoreFixture& f) {
                      f.keys->press(keyRightControl);
                      // Sound is fed in, but the script's transcript is empty, so the take ends
                      // with no words. That is why this row expects no History row and no notice,
                      // while the same Shift in ChordsAfterSpeech expects both.
                      f.speak(500);
                      f.keys->press(keyLeftShift);
                      f.keys->release(keyLeftShift);
                      f.keys->release(keyRightControl);
                  }},
        ChordCase{"ctrlEscapeBeforeAnythingShowed",
                  [](testing::AppCoreFixture& f) {
                      f.keys->press(keyLeftControl);
                      f.time.advance(30ms);
                      // Escape comes 30 ms into the press, before a cue was shown, so it must end
                      // as quietly as a letter would, without a notice about a cancelled
                      // dictation.
                      f.keys->key(keyEscape, 812);
                      f.keys->release(keyLeftControl);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The user was dictating when a hand went to Shift, a letter or the touchpad: the take ends
// there, nothing is typed into a field the user may have left, and the words are in History.
class ChordsAfterSpeech : public testing::AppCoreFixture, public ::testing::WithParamInterface<ChordCase> {};

// Differs from Chords in that words were spoken before the interruption. They must be kept, so
// this test expects exactly one History row and a notice where the other expects neither.
TEST_P(ChordsAfterSpeech, KeepTheWordsInHistoryAndTypeNothing) {
    speech->defaultScript.transcript = "the words i said";
    AppModel& app = m();
    app.start();
    settle();
    // The whole text is selected, so inserting the words would wipe it out; the unchanged value
    // below proves nothing was typed.
    setField("the whole document", TextRange{0, 18});
    keys->press(keymonitor::keyRightControl);
    speakVoice(1500);
    // The interruption comes while Right Control is still down and is what ends the take. The
    // release that follows finds it already ended and must not finish it a second time, which the
    // single History row confirms.
    GetParam().keys(*this);
    keys->release(keymonitor::keyRightControl);
    ASSERT_TRUE(runUntil([&] {
        return app.dictation().state().kind() == DictationState::Case::idle &&
               !app.dictation().currentSessionID() && !app.audioCapture().isCapturingSession();
    }));
    time.advance(2000ms, 50ms);
    EXPECT_EQ(ax->at(field).value, "the whole document");
    const auto rows = app.store().history().searchDictations(1000, "").dictations;
    // Must stop the test on a wrong count, because front() on an empty list is undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().rawText, "the words i said");
    // The outcome says that no insertion was tried, which is different from one that was tried and
    // failed.
    EXPECT_EQ(rows.front().insertionOutcome, InsertionOutcome::notAttempted);
    EXPECT_EQ(app.dictation().lastNotice(),
              "Another key or click ended the dictation, so your text is in History, not inserted.");
    // With the words in History there is nothing left to recover, so no audio is kept beside them.
    EXPECT_TRUE(app.store().history().recoveryAudioItems().empty());
}

// These functions leave Right Control alone, since the test itself presses it before them and
// releases it after them.
INSTANTIATE_TEST_SUITE_P(
    AppModelShortcuts, ChordsAfterSpeech,
    ::testing::Values(ChordCase{"shift",
                                [](testing::AppCoreFixture& f) {
                                    f.keys->press(keymonitor::keyLeftShift);
                                    f.keys->release(keymonitor::keyLeftShift);
                                }},
                      ChordCase{"aLetter",
                                [](testing::AppCoreFixture& f) { f.keys->key(keymonitor::otherKey, 812); }},
                      ChordCase{"theTouchpad",
                                [](testing::AppCoreFixture& f) {
                                    f.keys->pointer(keymonitor::EventKind::leftMouseDown, 812);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A quiet voice (about -40 dB) over a room not much quieter, as a laptop's microphone hears
// someone speaking softly: the level alone finds no voice in it, yet the engine hears the words.
// Whether the take ends by a release, by Shift or by a click, the same test keeps it; only where
// the words go differs.
enum class TakeEnd { release, shift, click };
class QuietVoice : public testing::AppCoreFixture, public ::testing::WithParamInterface<TakeEnd> {};

// One quiet recording goes through three endings. The History row must be the same each time, and
// only the field, the insertion outcome and the notice depend on how the take ended.
TEST_P(QuietVoice, IsKeptHoweverTheTakeEnds) {
    const TakeEnd end = GetParam();
    speech->defaultScript.transcript = "the words i said";
    AppModel& app = m();
    app.start();
    settle();
    // The field starts empty, so after a release its value is exactly what was inserted.
    setField("", TextRange{0, 0});
    keys->press(keymonitor::keyRightControl);
    namespace sound = testing::sound;
    // Amplitude 0.01 is 20 * log10(0.01) = -40 dB, and the room's 0.006 is about -44 dB, so the
    // voice stands only some 4 dB above the noise.
    const sound::Samples quiet = sound::mixed(sound::noise(2.0, 0.006), sound::syllables(2.0, 0.01), 0);
    // A precondition of the test: if the level test found speech in this sound, the take would be
    // kept for that reason and the engine's words would prove nothing.
    ASSERT_FALSE(SpeechPresence::holdsSpeech(sound::pcm(quiet), 16000)) << "the level test would keep it anyway";
    const QByteArray voice = sound::pcmBytes(quiet);
    // At 16,000 samples a second and two bytes a sample, 1600 bytes are 50 ms, the same step the
    // clock takes in each round. Two seconds make 64,000 bytes, so 40 rounds. mid() cuts a last
    // slice short if the length does not divide evenly.
    for (qsizetype at = 0; at < voice.size(); at += 1600) {
        microphone->readBytes(voice.mid(at, 1600), time.now());
        time.sleeps->advance(50ms);
        settle();
    }
    // For TakeEnd::release neither branch runs, and the release below is what ends the take.
    if (end == TakeEnd::shift) {
        keys->press(keymonitor::keyLeftShift);
        keys->release(keymonitor::keyLeftShift);
    } else if (end == TakeEnd::click) {
        keys->pointer(keymonitor::EventKind::leftMouseDown, 812);
    }
    keys->release(keymonitor::keyRightControl);
    ASSERT_TRUE(runUntil([&] {
        return app.dictation().state().kind() == DictationState::Case::idle &&
               !app.dictation().currentSessionID() && !app.audioCapture().isCapturingSession();
    }));
    time.advance(2000ms, 50ms);
    const auto rows = app.store().history().searchDictations(1000, "").dictations;
    ASSERT_EQ(rows.size(), 1u);
    // History keeps the engine's text as it came, with its small first letter, whichever way the
    // take ended.
    EXPECT_EQ(rows.front().rawText, "the words i said");
    if (end == TakeEnd::release) {
        // The inserted text starts with a capital although the transcript does not, so the text is
        // adjusted on its way to the field while rawText is left alone.
        EXPECT_EQ(ax->at(field).value, "The words i said");
    } else {
        EXPECT_EQ(ax->at(field).value, "");
        EXPECT_EQ(rows.front().insertionOutcome, InsertionOutcome::notAttempted);
        EXPECT_EQ(app.dictation().lastNotice(),
                  "Another key or click ended the dictation, so your text is in History, not inserted.");
    }
}

INSTANTIATE_TEST_SUITE_P(AppModelShortcuts, QuietVoice,
                         ::testing::Values(TakeEnd::release, TakeEnd::shift, TakeEnd::click),
                         [](const auto& info) {
                             // TakeEnd has no name of its own to print, so each value is mapped to
                             // one. A new value would fall through to "endedByAClick" and clash
                             // with it.
                             return info.param == TakeEnd::release ? "released"
                                    : info.param == TakeEnd::shift ? "endedByShift"
                                                                   : "endedByAClick";
                         });

// The broker is named so that Ultra is a lane that listens. Without a service it would have no
// key, and there would be nothing for the everyday lane to collide with.
TEST_F(AppModelShortcuts, TwoLanesOnOneKeyLeaveTheMonitorStoppedWithANotice) {
    bundle->values[std::string(DeploymentConfiguration::brokerBaseURLKey)] = "https://broker.example.com";
    AppModel& app = m();
    app.preferences().setShortcut(ModifierShortcut::control);
    app.preferences().setUltraShortcut(ModifierShortcut::control);
    // Called directly, without start(), so the notice below comes from configuring the monitor and
    // not from some other start-up step.
    app.shortcuts().configureShortcutMonitor();
    EXPECT_FALSE(app.shortcutMonitor().isRunning());
    EXPECT_EQ(app.startupIssue(), "Everyday, Ultra, and Edit selection need different shortcuts.");
}

TEST_F(AppModelShortcuts, NoInputAccessIsTheInputMonitoringNotice) {
    // The key source itself refuses to open here, while the permission probe is left as it was.
    // That gives a notice, unlike a permission already known to be denied in the next test.
    keys->refuses = true;
    AppModel& app = m();
    app.shortcuts().configureShortcutMonitor();
    EXPECT_FALSE(app.shortcutMonitor().isRunning());
    EXPECT_EQ(app.startupIssue(), "Keyboard access permission is required.");
}

TEST_F(AppModelShortcuts, MissingPermissionsLeaveItStoppedSilently) {
    // The denial is known before the monitor is configured, so it stays stopped and leaves the
    // startup notice empty.
    permissionProbe->set(PermissionKind::inputMonitoring, PermissionState::denied);
    AppModel& app = m();
    app.shortcuts().configureShortcutMonitor();
    EXPECT_FALSE(app.shortcutMonitor().isRunning());
    EXPECT_EQ(app.startupIssue(), std::nullopt);
}

// Changing the keys in the middle of a hold must not cut the recording off or lose the release, so
// the new keys wait until the held lane is let go.
TEST_F(AppModelShortcuts, AReconfigureWaitsForTheHeldLane) {
    AppModel& app = m();
    app.start();
    settle();
    holdLane(ShortcutLane::everyday);
    ASSERT_TRUE(runUntil([&] { return app.dictation().state().kind() == DictationState::Case::listening; }));
    speak();
    // Edit selection gets its new key first, so it and the everyday lane cannot end up sharing
    // right Option after the next line.
    app.preferences().setVoiceEditShortcut(ModifierShortcut::function);
    app.preferences().setShortcut(ModifierShortcut::rightOption);
    app.shortcuts().configureShortcutMonitor();
    settle();
    // Still recording: the user has not let go.
    EXPECT_EQ(app.dictation().state().kind(), DictationState::Case::listening);
    // The monitor still counts the old press as the active lane, which is how the release below
    // finds the take it belongs to.
    EXPECT_EQ(app.shortcutMonitor().activeLane(), ShortcutLane::everyday);

    releaseLane(ShortcutLane::everyday);
    // Waits for two things that the release sets off: the take finishing and the postponed key
    // taking effect in the monitor.
    ASSERT_TRUE(runUntil([&] {
        return app.dictation().state().kind() == DictationState::Case::idle &&
               app.shortcutMonitor().shortcuts().at(ShortcutLane::everyday) == ModifierShortcut::rightOption;
    }));
    EXPECT_TRUE(app.shortcutMonitor().isRunning());
}

// An availability refresh reconfigures the monitor with the keys it already has. A press whose
// key is down while its event is still on its way starts the take all the same.
TEST_F(AppModelShortcuts, APressOnItsWayThroughAReconfigureOfTheSameKeysStarts) {
    AppModel& app = m();
    app.start();
    settle();
    ASSERT_TRUE(app.shortcutMonitor().isRunning());
    const std::uint16_t key = laneKey(ShortcutLane::everyday);
    // The keyboard reports the key as down before its press event is delivered. The reconfigure in
    // between therefore sees a held key that the monitor has not been told about.
    keys->heldFlags = testing::FakeKeyMonitor::flagOf(key);
    app.shortcuts().configureShortcutMonitor();
    // The event arrives only now. If the reconfigure had written the key off as already held, this
    // press would be ignored and the wait below would run out.
    keys->press(key);
    settle();
    EXPECT_TRUE(runUntil([&] { return app.dictation().state().kind() == DictationState::Case::listening; }));
    releaseLane(ShortcutLane::everyday);
}

TEST_F(AppModelShortcuts, SecureInputBlocksStartingButNotSetup) {
    AppModel& app = m();
    app.preferences().setSpeechModelID("assemblyai.streaming");
    app.start();
    settle();
    ASSERT_TRUE(app.shortcuts().isSetupComplete());
    EXPECT_TRUE(app.shortcuts().canStartDictation());
    // Switched on while the model runs and asked about at once, with no settle() between, so the
    // answer must reflect the current state and not one remembered from start-up.
    secureInput->active = true;
    EXPECT_FALSE(app.shortcuts().canStartDictation());
    // Secure input is a passing condition, not a missing piece of setup, so the two questions have
    // to give different answers here.
    EXPECT_TRUE(app.shortcuts().isSetupComplete());
}

TEST_F(AppModelShortcuts, TypingElsewhereBumpsThatProcesssInputEpoch) {
    AppModel& app = m();
    app.start();
    settle();
    // Read first and compared as a difference, so the test does not depend on what start-up did to
    // the count.
    const auto before = app.insertion().inputEpochs().epoch(4242);
    // The second argument is the process the key goes to. Its epoch rises by one at once, while
    // process 7, which got no input, stays at 0.
    keys->key(keymonitor::otherKey, 4242);
    EXPECT_EQ(app.insertion().inputEpochs().epoch(4242), before + 1);
    EXPECT_EQ(app.insertion().inputEpochs().epoch(7), 0u);
}

TEST_F(AppModelShortcuts, CallbacksDoNothingOnceTheModelIsGone) {
    AppModel& app = m();
    app.shortcuts().configureShortcutMonitor();
    ASSERT_TRUE(app.shortcutMonitor().isRunning());
    // Copies are taken before destroy(), because the monitor that holds the callbacks belongs to
    // the model and app must not be used after it is gone.
    const auto pressed = app.shortcutMonitor().onPressed;
    const auto released = app.shortcutMonitor().onReleased;
    const auto unavailable = app.shortcutMonitor().onUnavailable;
    const auto input = app.shortcutMonitor().onUserInput;
    const auto sleeping = app.shortcutMonitor().onSystemWillSleep;
    destroy();
    // There is nothing to expect from these calls except that they return: each callback has to
    // notice that its model is gone before it touches it.
    pressed(ShortcutLane::everyday, time.now());
    released(ShortcutLane::everyday);
    unavailable("gone");
    input(42, keymonitor::KeyEffect::printable, UserInput::key);
    sleeping();
    // Runs whatever the callbacks may have queued, so that late work on the destroyed model would
    // show up inside this test.
    settle();
}

} // namespace
} // namespace tolvane
