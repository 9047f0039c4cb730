/*
 * Drives the shortcut monitor with fake key, pointer and device events and compares the callbacks
 * it makes. Rig joins the monitor to a fake port and a hand-driven clock and writes each callback
 * into a log. The table cases start the monitor, run their steps and compare the whole log, so an
 * extra callback fails as surely as a missing one. The later tests cover starting, stopping,
 * permission, secure input, timing and the stored labels. Throughout, a lane starts on a fresh
 * press of its key alone, and a key that is still held after its lane has ended must be let go
 * first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ModifierShortcutMonitor.h"
#include "base/Enum.h"
#include "model/WendralError.h"
#include "support/FakeKeyMonitor.h"

namespace tolvane {
namespace {

using namespace keymonitor;
using testing::FakeKeyMonitor;
using Lane = ModifierShortcutMonitor::Lane;
using Shortcut = ModifierShortcutMonitor::Shortcut;

// The monitor over the fake port, with every callback written down as one line.
struct Rig {
    std::shared_ptr<FakeKeyMonitor> port = std::make_shared<FakeKeyMonitor>();
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    bool secureInput = false;
    // Port and clock must be declared above the monitor, since members are initialised in order
    // and the monitor takes both. The secure-input lambda reads the flag when it is called, so a
    // test can flip it at any time.
    ModifierShortcutMonitor monitor{port, [this] { return secureInput; }, clock};
    std::vector<std::string> log;

    Rig() {
        monitor.onPressed = [this](Lane lane, ContinuousInstant) {
            log.push_back("pressed " + rawString(lane));
        };
        monitor.onReleased = [this](Lane lane) { log.push_back("released " + rawString(lane)); };
        monitor.onCancel = [this](Lane lane) { log.push_back("cancel " + rawString(lane)); };
        monitor.onChord = [this](Lane lane) { log.push_back("chord " + rawString(lane)); };
        monitor.onSystemWillSleep = [this] { log.push_back("sleep"); };
        monitor.onSystemDidWake = [this] { log.push_back("wake"); };
        monitor.onUnavailable = [this](const std::string& text) { log.push_back("unavailable " + text); };
        monitor.onUserInput = [this](std::optional<std::int32_t> pid, KeyEffect keyEffect, UserInput input) {
            // The wheel is tested first, then any key effect; what is left is logged as plain
            // input. A click for process 42 becomes "input 42", and a key without a known process
            // becomes "typed unnamed".
            const char* kind = input == UserInput::wheel ? "scroll " : keyEffect != KeyEffect::none ? "typed " : "input ";
            log.push_back(kind + (pid ? std::to_string(*pid) : std::string("unnamed")));
        };
    }
    // The arguments are the keys for everyday, ultra and voiceEdit in that order: Right Ctrl, Left
    // Ctrl and Right Alt.
    void start() { monitor.start(Shortcut::function, Shortcut::control, Shortcut::rightOption); }
};

// The full log line expected after a read error, or after a keyboard is lost while a lane is held.
const std::string restart = "unavailable The shortcut monitor restarted after the system disabled it.";

struct Case {
    const char* name;
    std::function<void(Rig&)> steps;
    std::vector<std::string> expected;
};

class MonitorCases : public ::testing::TestWithParam<Case> {};

TEST_P(MonitorCases, CallbacksFollowTheKeys) {
    Rig rig;
    rig.start();
    GetParam().steps(rig);
    EXPECT_EQ(rig.log, GetParam().expected);
}

// The case names become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lanes, MonitorCases,
    ::testing::Values(
        Case{"RightCtrlWithShiftHeldStartsNothingRightCtrlAloneStartsEveryday",
             [](Rig& r) {
                 // Shift is already down when Right Ctrl follows, so that press is refused. The
                 // one expected line comes from the last press.
                 r.port->press(keyLeftShift);
                 r.port->press(keyRightControl);
                 r.port->release(keyRightControl);
                 r.port->release(keyLeftShift);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday"}},
        Case{"LeftAndRightCtrlAreTwoLanes",
             [](Rig& r) {
                 r.port->press(keyRightControl);
                 r.port->release(keyRightControl);
                 r.port->press(keyLeftControl);
             },
             {"pressed everyday", "released everyday", "pressed ultra"}},
        Case{"LeftAltNeverStartsTheRightAltLane",
             [](Rig& r) {
                 // Left Alt belongs to no lane here; the two Alt keys must not be taken for each
                 // other.
                 r.port->press(keyLeftOption);
                 r.port->release(keyLeftOption);
                 r.port->press(keyRightOption);
             },
             {"pressed voiceEdit"}},
        Case{"AnExtraModifierIsAChordAndTheKeyMustBeLetGoFirst",
             [](Rig& r) {
                 // The extra key ends the lane as a chord. Letting go of that key leaves Right
                 // Ctrl alone but still held, and this must not start the lane again. The later
                 // release is silent, because the lane is already over.
                 r.port->press(keyRightControl);
                 r.port->press(keyLeftCommand);
                 r.port->release(keyLeftCommand);
                 r.port->release(keyRightControl);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday", "chord everyday", "pressed everyday"}},
        Case{"EscapeCancelsAndLettingGoAfterwardsSaysNothing",
             [](Rig& r) {
                 // Escape is reported as typed input before the cancel, so the log order matters.
                 // The release after it adds no "released".
                 r.port->press(keyRightControl);
                 r.port->key(keyEscape);
                 r.port->release(keyRightControl);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday", "typed unnamed", "cancel everyday", "pressed everyday"}},
        Case{"AClickIsAChord",
             [](Rig& r) {
                 r.port->press(keyRightControl);
                 r.port->pointer(EventKind::leftMouseDown, 42);
             },
             // The click reaches its window: input there, as without the lane.
             {"pressed everyday", "input 42", "chord everyday"}},
        Case{"CtrlCIsAChord",
             [](Rig& r) {
                 // The letter is reported with its process first and then ends the lane. The
                 // release stays silent, as a lane ends with one callback only.
                 r.port->press(keyLeftControl);
                 r.port->key(otherKey, 42);
                 r.port->release(keyLeftControl);
             },
             {"pressed ultra", "typed 42", "chord ultra"}},
        Case{"AltGrAndALetterIsAChord",
             [](Rig& r) {
                 r.port->press(keyRightOption);
                 r.port->key(otherKey, 42);
                 r.port->release(keyRightOption);
             },
             {"pressed voiceEdit", "typed 42", "chord voiceEdit"}},
        Case{"ScrollingKeepsTheLane",
             [](Rig& r) {
                 // Unlike a click, the wheel neither ends a held lane nor is reported during it.
                 r.port->press(keyRightControl);
                 r.port->pointer(EventKind::scrollWheel, 42);
                 r.port->release(keyRightControl);
             },
             {"pressed everyday", "released everyday"}},
        Case{"LettingGoReleasesAndTheNextPressCountsAtOnce",
             [](Rig& r) {
                 r.port->press(keyRightControl);
                 r.port->release(keyRightControl);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday", "released everyday", "pressed everyday"}},
        Case{"TheSecondControlKeyWhileOneIsHeldChangesNothing",
             [](Rig& r) {
                 // The other Ctrl key is a lane key itself, yet here it starts nothing and makes
                 // no chord, and its release does not end the lane. Only the key that started
                 // ultra releases it.
                 r.port->press(keyLeftControl);
                 r.port->press(keyRightControl);
                 r.port->release(keyRightControl);
                 r.port->release(keyLeftControl);
             },
             {"pressed ultra", "released ultra"}},
        Case{"InputInAnotherApplicationWhileIdleIsReported",
             [](Rig& r) {
                 // Each event carries a different process number, so the log shows that none is
                 // mixed up. A key without a process is still reported.
                 r.port->pointer(EventKind::leftMouseDown, 42);
                 r.port->pointer(EventKind::scrollWheel, 43);
                 r.port->key(otherKey, 44);
                 r.port->key(otherKey, std::nullopt);
             },
             // A scroll is named as one: it ends no paste's route.
             {"input 42", "scroll 43", "typed 44", "typed unnamed"}},
        Case{"InputWhileALaneIsHeldIsNotReported",
             [](Rig& r) {
                 // This concerns the wheel only: a click or a key during a held lane is reported,
                 // as the chord cases show.
                 r.port->press(keyRightControl);
                 r.port->pointer(EventKind::scrollWheel, 42);
             },
             {"pressed everyday"}},
        Case{"OurOwnPasteStartsNothingAndIsNoInput",
             [](Rig& r) {
                 // The last argument marks an event as our own. Such events must leave no trace in
                 // the key state either, or the real press at the end would not start ultra.
                 r.port->press(keyLeftControl, true);
                 r.port->key(otherKey, 42, true);
                 r.port->release(keyLeftControl, true);
                 r.port->press(keyLeftControl);
             },
             {"pressed ultra"}},
        Case{"OurOwnControlDoesNotEndAHeldLane",
             [](Rig& r) {
                 // Without the own mark, the Left Ctrl events would be ordinary keys during a held
                 // lane; with it they are passed over and everyday ends on its own release.
                 r.port->press(keyRightControl);
                 r.port->press(keyLeftControl, true);
                 r.port->release(keyLeftControl, true);
                 r.port->release(keyRightControl);
             },
             {"pressed everyday", "released everyday"}},
        Case{"SleepWhileHeldDropsTheLaneWithoutALaneCallback",
             [](Rig& r) {
                 // Sleep drops the lane, so the release after it has nothing to report. That
                 // release still counts as letting go, which allows the next press.
                 r.port->press(keyRightControl);
                 r.monitor.systemWillSleep();
                 r.port->release(keyRightControl);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday", "sleep", "pressed everyday"}},
        Case{"SleepKeepsAStillHeldKeyFromStartingAgain",
             [](Rig& r) {
                 // Right Ctrl stays down across the sleep. The Shift press and release make the
                 // monitor look at the modifiers again, and it must not take the held key for a
                 // new press.
                 r.port->press(keyRightControl);
                 r.monitor.systemWillSleep();
                 r.port->press(keyLeftShift);
                 r.port->release(keyLeftShift);
             },
             {"pressed everyday", "sleep"}},
        Case{"WakeWhileHeldReleasesTheLane",
             [](Rig& r) {
                 // The lane is released before the wake is reported, so a listener hears the end
                 // of the hold first.
                 r.port->press(keyRightControl);
                 r.monitor.systemDidWake();
             },
             {"pressed everyday", "released everyday", "wake"}},
        Case{"WakeWithNoLaneOnlyReportsTheWake", [](Rig& r) { r.monitor.systemDidWake(); }, {"wake"}},
        Case{"AReadErrorWhileIdleStillReportsTheRestart",
             [](Rig& r) { r.port->disable(DisableCause::readError); },
             {restart}},
        Case{"AKeyboardGoingAwayWhileIdleSaysNothing",
             [](Rig& r) {
                 // Losing a keyboard while idle stays out of the log, unlike a read error, and the
                 // monitor keeps listening: the next press works.
                 r.port->disable(DisableCause::deviceRemoved);
                 r.port->press(keyRightControl);
             },
             {"pressed everyday"}},
        Case{"AKeyboardGoingAwayWhileHeldReleasesAndReports",
             [](Rig& r) {
                 // With a lane held the same loss is reported, after the release, since the key's
                 // own release may never arrive.
                 r.port->press(keyRightControl);
                 r.port->disable(DisableCause::deviceRemoved);
             },
             {"pressed everyday", "released everyday", restart}},
        Case{"StopReleasesAHeldLane",
             [](Rig& r) {
                 // The second stop finds no lane and adds no second release.
                 r.port->press(keyRightOption);
                 r.monitor.stop();
                 r.monitor.stop();
             },
             {"pressed voiceEdit", "released voiceEdit"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModifierShortcutMonitor, AKeyHeldAtStartCountsOnlyAfterItWasLetGo) {
    Rig rig;
    rig.port->press(keyLeftControl); // before start: nobody hears it
    rig.start();
    // Shift brings in new events while Left Ctrl is still down. None of them may start ultra,
    // because the monitor never saw that key go down.
    rig.port->press(keyLeftShift);
    rig.port->release(keyLeftShift);
    EXPECT_TRUE(rig.log.empty());
    rig.port->release(keyLeftControl);
    rig.port->press(keyLeftControl);
    EXPECT_EQ(rig.log, std::vector<std::string>{"pressed ultra"});
}

// Two lanes on one key are refused before the port starts. The monitor stays usable: a valid start
// afterwards works, and with the keys swapped Left Ctrl now starts everyday.
TEST(ModifierShortcutMonitor, DuplicateShortcutsThrowAndLeaveItStopped) {
    Rig rig;
    try {
        rig.monitor.start(Shortcut::control, Shortcut::control, Shortcut::rightOption);
        FAIL() << "no error";
    } catch (const ShortcutConfigurationError& error) {
        EXPECT_EQ(error.userMessage(), "Everyday, Ultra, and Edit selection need different shortcuts.");
    }
    EXPECT_FALSE(rig.port->running());
    EXPECT_FALSE(rig.monitor.isRunning());
    rig.monitor.start(Shortcut::control, Shortcut::function, Shortcut::rightOption);
    rig.port->press(keyLeftControl);
    EXPECT_EQ(rig.log, std::vector<std::string>{"pressed everyday"});
}

TEST(ModifierShortcutMonitor, LanesTurnedOffListenToNoKeyAndMayBeSeveral) {
    Rig rig;
    // Off may be given to several lanes; the check for duplicates must skip it. Right Ctrl and
    // Right Alt then belong to no lane and log nothing.
    rig.monitor.start(Shortcut::off, Shortcut::control, Shortcut::off);
    for (const std::uint16_t key : {keyRightControl, keyRightOption}) {
        rig.port->press(key);
        rig.port->release(key);
    }
    EXPECT_TRUE(rig.log.empty());
    rig.port->press(keyLeftControl);
    rig.port->release(keyLeftControl);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"pressed ultra", "released ultra"}));
    EXPECT_TRUE(rig.monitor.availability(Shortcut::off).available);
}

TEST(ModifierShortcutMonitor, NoInputAccessIsInputMonitoringPermission) {
    Rig rig;
    // The port refuses to start, and the monitor turns this into the permission error and stays
    // stopped.
    rig.port->refuses = true;
    try {
        rig.start();
        FAIL() << "no error";
    } catch (const WendralError& error) {
        EXPECT_EQ(error.userMessage(), "Keyboard access permission is required.");
    }
    EXPECT_FALSE(rig.monitor.isRunning());
}

TEST(ModifierShortcutMonitor, SecureInputRefusesEachPressAfresh) {
    Rig rig;
    rig.start();
    // The flag is asked at the press. The refused press gives one unavailable line and its release
    // none, and the refusal does not stick: once the flag is off, the next press starts the lane.
    rig.secureInput = true;
    rig.port->press(keyRightControl);
    rig.port->release(keyRightControl);
    rig.secureInput = false;
    rig.port->press(keyRightControl);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"unavailable Unavailable while secure input is active.",
                                                 "pressed everyday"}));
}

TEST(ModifierShortcutMonitor, ThePressCarriesTheInstantTheEventArrived) {
    Rig rig;
    rig.start();
    // The clock moves after the start, so an instant remembered from the start would be five
    // seconds too early and fail.
    rig.clock->advance(std::chrono::seconds(5));
    std::optional<ContinuousInstant> seen;
    rig.monitor.onPressed = [&](Lane, ContinuousInstant at) { seen = at; };
    rig.port->press(keyRightControl);
    EXPECT_EQ(seen, rig.clock->now());
}

TEST(ModifierShortcutMonitor, AnOwnerMayReconfigureFromTheReleaseCallback) {
    Rig rig;
    rig.start();
    // The stop below releases the held lane, and this callback starts the monitor again before
    // stop has returned. The rest of stop must not shut down what was just started.
    rig.monitor.onReleased = [&](Lane) { rig.start(); };
    rig.port->press(keyRightControl);
    rig.monitor.stop(); // the owner restarts it from the callback
    EXPECT_TRUE(rig.monitor.isRunning());
    EXPECT_TRUE(rig.port->running());
    // Right Ctrl was down during the restart, so it has to be let go before a press counts again.
    rig.port->release(keyRightControl);
    rig.port->press(keyRightControl);
    EXPECT_EQ(rig.monitor.activeLane(), Lane::everyday);
}

TEST(ModifierShortcutMonitor, AvailabilityComesFromThePort) {
    Rig rig;
    // The port's reason concerns the function shortcut only; control stays available.
    rig.port->functionKeyUnavailable = "no Right Ctrl here";
    EXPECT_EQ(rig.monitor.availability(Shortcut::function).reason, "no Right Ctrl here");
    EXPECT_FALSE(rig.monitor.availability(Shortcut::function).available);
    EXPECT_TRUE(rig.monitor.availability(Shortcut::control).available);
}

TEST(ModifierShortcut, LabelsAreTheStoredFormAndEarlierOnesStillRead) {
    EXPECT_EQ(rawValue(Shortcut::function), "Hold Right Ctrl");
    EXPECT_EQ(rawValue(Shortcut::control), "Hold Left Ctrl");
    EXPECT_EQ(rawValue(Shortcut::rightOption), "Hold Right Alt");
    EXPECT_EQ(shortcutFromLabel("Hold Right Alt"), Shortcut::rightOption);
    // Earlier labels map to today's shortcuts, so a stored "Hold Fn / Globe" becomes Right Ctrl.
    // Dropping one of these strings would make such a setting unreadable.
    EXPECT_EQ(shortcutFromLabel("Hold Fn / Globe"), Shortcut::function);
    EXPECT_EQ(shortcutFromLabel("Hold Control"), Shortcut::control);
    EXPECT_EQ(shortcutFromLabel("Hold Right Option"), Shortcut::rightOption);
    // Labels are matched exactly, including case; an unknown one gives nullopt, not a default.
    EXPECT_EQ(shortcutFromLabel("hold left ctrl"), std::nullopt);
    EXPECT_EQ(shortcutFromLabel("Off"), Shortcut::off);
    EXPECT_EQ(shortcutKeyName(Shortcut::off), "Off");
    EXPECT_EQ(shortcutKeyName(Shortcut::function), "Right Ctrl");
    EXPECT_EQ(keyOf(Shortcut::function).keyCode, keyRightControl);
    EXPECT_EQ(keyOf(Shortcut::control).keyCode, keyLeftControl);
    EXPECT_EQ(keyOf(Shortcut::rightOption).keyCode, keyRightOption);
    EXPECT_EQ(enumFromRaw<Lane>("voiceEdit"), Lane::voiceEdit);
}

} // namespace
} // namespace tolvane
