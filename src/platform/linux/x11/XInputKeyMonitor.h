#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeyMonitorPort.h"
#include "platform/linux/KeyTranslation.h"

class QSocketNotifier;

namespace tolvane {

class OwnKeystrokeWindow;
class WindowListPort;
class X11Display;

// The key monitor on an X11 session: XInput 2.2 raw events on the root window, which every
// client may listen to without grabbing anything. Raw key codes are evdev codes plus 8; the
// Fn key has no X keycode at all. The events' target is the frontmost window's process
// (_NET_ACTIVE_WINDOW, _NET_WM_PID). Events from our master's XTEST keyboard inside the
// window `own` describes are our paste.
class XInputKeyMonitor final : public KeyMonitorPort {
public:
    XInputKeyMonitor(std::shared_ptr<WindowListPort> windows, std::shared_ptr<OwnKeystrokeWindow> own);
    ~XInputKeyMonitor() override;

    Capability probe() override;
    bool start(Sink sink) override;
    void stop() override;
    void reenable() override;
    std::uint64_t currentFlags() override;
    Capability deliverable(std::uint16_t keyCode) override;
    bool rightAltTypesCharacters() override;
    bool reportsTargetProcesses() const override { return true; }

private:
    struct Slave {
        bool keyboard = false;
        bool xtest = false;
    };
    void select();
    void readDevices();
    void seedHeldKeys();
    void drain();
    void translate(int type, void* data, std::vector<keymonitor::Event>& out);
    std::shared_ptr<const keymonitor::KeyLayout> currentLayout();
    std::uint32_t currentGroup();

    std::shared_ptr<X11Display> display_;
    std::shared_ptr<WindowListPort> windows_;
    std::shared_ptr<OwnKeystrokeWindow> own_;
    int opcode_ = -1;
    bool xi22_ = false;
    Sink sink_;
    std::unique_ptr<QSocketNotifier> notifier_;
    keymonitor::FlagTracker tracker_;
    std::map<int, Slave> slaves_;
    int ourXTestKeyboard_ = -1;
    std::shared_ptr<const keymonitor::KeyLayout> layout_;
    std::string layoutNames_; // the _XKB_RULES_NAMES it was compiled from
};

} // namespace tolvane
