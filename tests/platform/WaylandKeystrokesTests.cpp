// The paste keys for Wayland windows, told to a compositor of our own that offers the facilities
// KWin and wlroots offer: which one is taken, what the compositor is sent, and the gate that sends
// nothing.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeKeyCompositor.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandKeystrokes.h"
#include "support/EventLoop.h"

using namespace tolvane;
using tolvane::testing::FakeKeyCompositor;
using Lines = std::vector<std::string>;

namespace {

// Time that passes at once: a second of waiting for the user's keys costs nothing.
class InstantSleeps final : public SleepSource {
public:
    QCoro::Task<void> sleepFor(std::chrono::nanoseconds, std::stop_token) override { co_return; }
};

class WaylandKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // The compositor's socket and ours meet in the runtime folder, which a bare test run may
        // lack; one for the whole run, as the variable is.
        static QTemporaryDir runtime;
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }
    void start(FakeKeyCompositor::Offer offer, WaylandKeystrokes::HeldModifiers held = {}) {
        compositor = std::make_unique<FakeKeyCompositor>(offer);
        connection = std::make_shared<WaylandConnection>(compositor->socket());
        ASSERT_TRUE(connection->connected()) << connection->failure();
        choice = chooseWaylandKeystrokes(connection, std::make_shared<InstantSleeps>(), std::move(held));
    }
    // What the compositor has been told since the last look, once it has read everything.
    Lines told() {
        EXPECT_TRUE(connection->roundtrip());
        return compositor->take();
    }
    PasteDelivery paste(PasteShortcut shortcut, PasteCheck check = {}) {
        return tolvane::testing::runTask(choice.keystrokes->postPaste(shortcut, {}, std::move(check)));
    }

    std::unique_ptr<FakeKeyCompositor> compositor;
    std::shared_ptr<WaylandConnection> connection;
    WaylandKeystrokesChoice choice;
};

const Lines kControlV = {"key 29 down", "key 47 down", "key 47 up", "key 29 up"};
const Lines kControlShiftV = {"key 29 down", "key 42 down", "key 47 down",
                              "key 47 up",   "key 42 up",   "key 29 up"};
// The virtual keyboard's compositor keeps no modifier state of its own: each press and release
// of Control (4 in the US keymap) and Shift (1) is followed by the state it leaves.
const Lines kControlVWithState = {"key 29 down", "mods 4", "key 47 down", "key 47 up", "key 29 up", "mods 0"};
const Lines kControlShiftVWithState = {"key 29 down", "mods 4",    "key 42 down", "mods 5",    "key 47 down",
                                       "key 47 up",   "key 42 up", "mods 4",      "key 29 up", "mods 0"};

struct Road {
    const char* name;
    FakeKeyCompositor::Offer offer;
    std::optional<std::string> facility; // absent: no road, and the refusal says why
    Lines setUp;                         // told at start, before any paste
    Lines controlV;
    Lines controlShiftV;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

class WaylandKeyRoads : public WaylandKeys, public ::testing::WithParamInterface<Road> {};

TEST_P(WaylandKeyRoads, TakeTheCompositorsFacilityAndSendTheShortcutThroughIt) {
    const Road& road = GetParam();
    start(road.offer);
    if (!road.facility) {
        EXPECT_FALSE(choice.keystrokes);
        EXPECT_NE(choice.refused.find("desktop entry"), std::string::npos) << choice.refused;
        EXPECT_NE(choice.refused.find("virtual keyboard"), std::string::npos) << choice.refused;
        EXPECT_EQ(told(), Lines{});
        return;
    }
    ASSERT_TRUE(choice.keystrokes) << choice.refused;
    EXPECT_EQ(choice.keystrokes->facility(), *road.facility);
    EXPECT_EQ(told(), road.setUp);
    EXPECT_EQ(paste(PasteShortcut::controlV), PasteDelivery::sent);
    EXPECT_EQ(told(), road.controlV);
    EXPECT_EQ(paste(PasteShortcut::controlShiftV), PasteDelivery::sent);
    EXPECT_EQ(told(), road.controlShiftV);
    // The same keyboard every time: a new one would take the focus from the window for a moment.
    EXPECT_EQ(paste(PasteShortcut::controlV), PasteDelivery::sent);
    EXPECT_EQ(told(), road.controlV);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandKeyRoads,
                         ::testing::Values(Road{"wlroots",
                                                {.virtualKeyboard = true},
                                                "the compositor's virtual keyboard (wlroots)",
                                                {"new keyboard", "keymap xkb"},
                                                kControlVWithState,
                                                kControlShiftVWithState},
                                           Road{"KWin",
                                                {.fakeInput = true},
                                                "KDE's fake input (KWin)",
                                                {"authenticate Tolvane"},
                                                kControlV,
                                                kControlShiftV},
                                           Road{"both",
                                                {.virtualKeyboard = true, .fakeInput = true},
                                                "the compositor's virtual keyboard (wlroots)",
                                                {"new keyboard", "keymap xkb"},
                                                kControlVWithState,
                                                kControlShiftVWithState},
                                           Road{"GNOME", {}, std::nullopt, {}, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaylandKeys, TheGateSendsNothingWhenTheTargetIsNotReady) {
    for (const auto readiness : {PasteReadiness::wait, PasteReadiness::abandon}) {
        start({.virtualKeyboard = true});
        ASSERT_TRUE(choice.keystrokes);
        told();
        EXPECT_EQ(paste(PasteShortcut::controlV, [readiness] { return readiness; }), PasteDelivery::notReady);
        EXPECT_EQ(told(), Lines{});
    }
}

TEST_F(WaylandKeys, TheUsersModifiersAreWaitedForAndASecondHeldSendsNothing) {
    int looks = 0;
    start({.fakeInput = true}, [&looks] { return ++looks < 3; });
    ASSERT_TRUE(choice.keystrokes);
    told();
    EXPECT_EQ(paste(PasteShortcut::controlV), PasteDelivery::sent);
    EXPECT_EQ(told(), kControlV);

    start({.fakeInput = true}, [] { return true; });
    told();
    EXPECT_EQ(paste(PasteShortcut::controlV), PasteDelivery::failed);
    EXPECT_EQ(told(), Lines{});
}

TEST_F(WaylandKeys, ACompositorThatWentAwaySendsNothingAndSaysSo) {
    start({.virtualKeyboard = true});
    ASSERT_TRUE(choice.keystrokes);
    compositor.reset();
    EXPECT_FALSE(connection->roundtrip());
    EXPECT_EQ(paste(PasteShortcut::controlV), PasteDelivery::failed);
}

} // namespace
