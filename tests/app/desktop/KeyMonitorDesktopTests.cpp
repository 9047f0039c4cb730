// The XInput2 key monitor on a real X server (Xvfb with a window manager). A driver plays
// the user through XTest on a master device of its own, so its presses come from
// "<master> XTEST keyboard", never from the XTEST keyboard our paste uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ModifierShortcutMonitor.h"
#include "base/Enum.h"
#include "platform/linux/x11/OwnKeystrokeWindow.h"
#include "platform/linux/x11/X11WindowList.h"
#include "platform/linux/x11/XInputKeyMonitor.h"
#include "platform/linux/x11/XTestKeystrokes.h"
#include "support/EventLoop.h"
#include "support/XTestUser.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvane {
namespace {

using testing::runTask;
using testing::waitUntil;
using Lane = ModifierShortcutMonitor::Lane;
using Shortcut = ModifierShortcutMonitor::Shortcut;

class KeyMonitorDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XInputKeyMonitor(nullptr, nullptr).probe().available)
            GTEST_SKIP() << "no X server with XInput 2.2 (run inside scripts/with-desktop)";
        driver = std::make_unique<testing::XTestUser>();
        ASSERT_TRUE(driver->ready());
        driver->showOwnedWindow();
        // The window manager focuses the new window; input is then aimed at this process.
        auto windows = std::make_shared<X11WindowList>();
        ASSERT_TRUE(waitUntil([&] { return windows->frontmostProcess() == getpid(); }));
        port = std::make_shared<XInputKeyMonitor>(windows, own);
        monitor = std::make_unique<ModifierShortcutMonitor>(port);
        monitor->onPressed = [this](Lane lane, ContinuousInstant) {
            log.push_back("pressed " + rawString(lane));
        };
        monitor->onReleased = [this](Lane lane) { log.push_back("released " + rawString(lane)); };
        monitor->onChord = [this](Lane lane) { log.push_back("chord " + rawString(lane)); };
        monitor->onUserInput = [this](std::optional<std::int32_t> pid, keymonitor::KeyEffect effect, UserInput) {
            if (pid)
                log.push_back(*pid == getpid() ? "input here" : "input " + std::to_string(*pid));
            if (effect != keymonitor::KeyEffect::none)
                effects.push_back(effect);
        };
        monitor->start(Shortcut::function, Shortcut::control, Shortcut::rightOption);
    }

    bool logged(const std::string& line) {
        return waitUntil([&] { return std::find(log.begin(), log.end(), line) != log.end(); });
    }

    std::shared_ptr<OwnKeystrokeWindow> own = std::make_shared<OwnKeystrokeWindow>();
    std::unique_ptr<testing::XTestUser> driver;
    std::shared_ptr<XInputKeyMonitor> port;
    std::unique_ptr<ModifierShortcutMonitor> monitor;
    std::vector<std::string> log;
    std::vector<keymonitor::KeyEffect> effects;
};

TEST_F(KeyMonitorDesktop, EachLaneHasItsOwnKeyOnAPcKeyboard) {
    for (const Shortcut shortcut : {Shortcut::function, Shortcut::control, Shortcut::rightOption})
        EXPECT_TRUE(monitor->availability(shortcut).available) << rawString(shortcut);
    // Right Ctrl, Left Ctrl and Right Alt (AltGr where the layout has it), each held alone.
    for (const auto keysym : {XK_Control_R, XK_Control_L, XK_Alt_R}) {
        driver->key(keysym, true);
        driver->key(keysym, false);
    }
    ASSERT_TRUE(logged("released voiceEdit"));
    EXPECT_EQ(log, (std::vector<std::string>{"pressed everyday", "released everyday", "pressed ultra",
                                             "released ultra", "pressed voiceEdit", "released voiceEdit"}));
}

// Each key is named by what the server's layout makes it type, with the modifiers held: Shift+9
// is `(` on this desktop's US layout, Shift+' a straight quote, Ctrl+End the caret back at the end.
TEST_F(KeyMonitorDesktop, EachKeyIsNamedByWhatTheServersLayoutTypes) {
    using keymonitor::KeyEffect;
    driver->type("a(.\"- ");
    driver->key(XK_Control_L, true);
    driver->key(XK_End, true);
    driver->key(XK_End, false);
    driver->key(XK_Control_L, false);
    driver->key(XK_Home, true);
    driver->key(XK_Home, false);
    ASSERT_TRUE(waitUntil([&] { return effects.size() >= 8; })) << ::testing::PrintToString(effects);
    EXPECT_EQ(effects, (std::vector<KeyEffect>{KeyEffect::printable, KeyEffect::openingMark, KeyEffect::closingMark,
                                               KeyEffect::straightQuote, KeyEffect::openingMark, KeyEffect::space,
                                               KeyEffect::caretToEnd, KeyEffect::otherKey}));
}

TEST_F(KeyMonitorDesktop, CtrlCIsAChordNotADictation) {
    driver->key(XK_Control_R, true);
    driver->key(XK_c, true);
    driver->key(XK_c, false);
    driver->key(XK_Control_R, false);
    ASSERT_TRUE(logged("chord everyday"));
    // The window got Ctrl+C: its program's input, as without the lane.
    EXPECT_EQ(log, (std::vector<std::string>{"pressed everyday", "input here", "chord everyday"}));
}

TEST_F(KeyMonitorDesktop, ControlAlonePressesTheLaneAndScrollingKeepsIt) {
    driver->key(XK_Control_L, true);
    ASSERT_TRUE(logged("pressed ultra"));
    driver->button(4);
    driver->button(6);
    driver->key(XK_Control_L, false);
    ASSERT_TRUE(logged("released ultra"));
    EXPECT_EQ(log, (std::vector<std::string>{"pressed ultra", "released ultra"}));
}

TEST_F(KeyMonitorDesktop, OurPasteStartsNothingAndIsNoInputButOtherXTestClientsStillCount) {
    XTestKeystrokes keystrokes(SleepSource::system(), own);
    ASSERT_TRUE(keystrokes.probe().available);
    // An editor's paste and a terminal's.
    for (const auto shortcut : {PasteShortcut::controlV, PasteShortcut::controlShiftV}) {
        ASSERT_EQ(runTask(keystrokes.postPaste(shortcut, {}, {})), PasteDelivery::sent);
        ASSERT_TRUE(waitUntil([&] { return !own->isOpen(); })) << "the paste's Control release never arrived";
    }
    // A click after the pastes: the first thing the monitor reports is that click.
    driver->button(1);
    ASSERT_TRUE(logged("input here"));
    EXPECT_EQ(log, std::vector<std::string>{"input here"});

    // A tool on the shared XTEST keyboard (xdotool) outside our paste is the user.
    Display* tool = XOpenDisplay(nullptr);
    ASSERT_NE(tool, nullptr);
    XTestFakeKeyEvent(tool, XKeysymToKeycode(tool, XK_Control_L), True, CurrentTime);
    XSync(tool, False);
    EXPECT_TRUE(logged("pressed ultra"));
    XTestFakeKeyEvent(tool, XKeysymToKeycode(tool, XK_Control_L), False, CurrentTime);
    XSync(tool, False);
    EXPECT_TRUE(logged("released ultra"));
    XCloseDisplay(tool);
}

// A text typed key by key (Shift held for its capitals, the same key pressed twice in a row) is
// ours from its first key to its last: it starts nothing and is no input of the user's.
TEST_F(KeyMonitorDesktop, OurTypedTextStartsNothingAndIsNoInput) {
    XTestKeystrokes keystrokes(SleepSource::system(), own);
    const auto layout = keystrokes.typingLayout();
    ASSERT_TRUE(layout);
    for (const char32_t c : std::u32string(U"Hello, World 22"))
        ASSERT_TRUE((*layout)(c)) << "the US layout has no key for " << static_cast<unsigned>(c);
    EXPECT_FALSE((*layout)(U'\U0001F44D')) << "no layout types an emoji";
    ASSERT_EQ(runTask(keystrokes.typeText(U"Hello, World 22", {}, {})), PasteDelivery::sent);
    ASSERT_TRUE(waitUntil([&] { return !own->isOpen(); })) << "the typed text's last release never arrived";
    driver->button(1);
    ASSERT_TRUE(logged("input here"));
    EXPECT_EQ(log, std::vector<std::string>{"input here"});
}

} // namespace
} // namespace tolvane
