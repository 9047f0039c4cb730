// The evdev key monitor reading a virtual keyboard made through uinput, where the kernel
// lets this process create one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <vector>

#include "platform/linux/EvdevKeyMonitor.h"
#include "platform/linux/KeyTranslation.h"
#include "support/EventLoop.h"
#include "support/FakeDesktopPorts.h"

namespace tolvane {
namespace {

using namespace keymonitor;
using testing::waitUntil;

// A keyboard with an Fn key, or our own sender's keyboard when named like it.
class VirtualKeyboard {
public:
    explicit VirtualKeyboard(const char* name) {
        libevdev* device = libevdev_new();
        libevdev_set_name(device, name);
        libevdev_enable_event_type(device, EV_KEY);
        for (const unsigned code : {KEY_LEFTCTRL, KEY_RIGHTALT, KEY_ESC, KEY_A, KEY_U, KEY_FN})
            libevdev_enable_event_code(device, EV_KEY, code, nullptr);
        error_ = libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput_);
        libevdev_free(device);
    }
    ~VirtualKeyboard() {
        if (uinput_)
            libevdev_uinput_destroy(uinput_);
    }
    bool made() const { return error_ == 0 && uinput_; }
    void key(unsigned code, int value) {
        libevdev_uinput_write_event(uinput_, EV_KEY, code, value);
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
    }

private:
    libevdev_uinput* uinput_ = nullptr;
    int error_ = -1;
};

class EvdevKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/uinput", W_OK) != 0)
            GTEST_SKIP() << "/dev/uinput is not writable here, so no virtual keyboard can be made";
        if (access("/dev/input", R_OK) != 0)
            GTEST_SKIP() << "/dev/input cannot be read here";
    }
};

TEST_F(EvdevKeyMonitorTest, AVirtualKeyboardsKeysArriveWithTheirFlags) {
    VirtualKeyboard keyboard("tolvane test keyboard");
    ASSERT_TRUE(keyboard.made());
    EvdevKeyMonitor monitor;
    // udev may take a moment to make the node readable.
    ASSERT_TRUE(waitUntil([&] { return monitor.deliverable(keyLeftControl).available; }));
    std::vector<Event> events;
    ASSERT_TRUE(monitor.start([&](const Event& event) { events.push_back(event); }));
    EXPECT_FALSE(monitor.reportsTargetProcesses());
    keyboard.key(KEY_LEFTCTRL, 1);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].kind, EventKind::flagsChanged);
    EXPECT_EQ(events[0].keyCode, keyLeftControl);
    EXPECT_EQ(events[0].flags, flagControl);
    EXPECT_FALSE(events[0].targetProcess.has_value());
    keyboard.key(KEY_LEFTCTRL, 0);
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1].flags, 0u);
    monitor.stop();
}

// Under Wayland the keys go to the window list's frontmost process, as the paste target does: a key
// press carries that process and what it may do to the line; a modifier's change carries neither.
TEST_F(EvdevKeyMonitorTest, AKeyGoesToTheActiveWindowsProcessWithItsEffect) {
    VirtualKeyboard keyboard("tolvane test keyboard");
    ASSERT_TRUE(keyboard.made());
    auto windows = std::make_shared<testing::FakeWindowList>();
    windows->frontmost = 4242;
    EvdevKeyMonitor monitor(QStringLiteral("/dev/input"), windows);
    ASSERT_TRUE(waitUntil([&] { return monitor.probe().available; }));
    std::vector<Event> events;
    ASSERT_TRUE(monitor.start([&](const Event& event) { events.push_back(event); }));
    keyboard.key(KEY_LEFTCTRL, 1);
    keyboard.key(KEY_U, 1);
    keyboard.key(KEY_U, 0);
    keyboard.key(KEY_LEFTCTRL, 0);
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events[0].kind, EventKind::flagsChanged);
    EXPECT_FALSE(events[0].targetProcess.has_value());
    EXPECT_EQ(events[1].kind, EventKind::keyDown);
    EXPECT_EQ(events[1].targetProcess, std::optional<std::int32_t>(4242));
    EXPECT_EQ(events[1].keyEffect, KeyEffect::erasesLine);
    monitor.stop();
}

TEST_F(EvdevKeyMonitorTest, OurOwnVirtualKeyboardIsNeverRead) {
    VirtualKeyboard ours(ownVirtualKeyboardName);
    VirtualKeyboard user("tolvane test keyboard");
    ASSERT_TRUE(ours.made() && user.made());
    EvdevKeyMonitor monitor;
    ASSERT_TRUE(waitUntil([&] { return monitor.probe().available; }));
    std::vector<Event> events;
    ASSERT_TRUE(monitor.start([&](const Event& event) { events.push_back(event); }));
    ours.key(KEY_LEFTCTRL, 1);
    ours.key(KEY_LEFTCTRL, 0);
    user.key(KEY_ESC, 1);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].keyCode, keyEscape);
    monitor.stop();
}

} // namespace
} // namespace tolvane
