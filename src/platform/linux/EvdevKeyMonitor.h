#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/KeyMonitorPort.h"
#include "platform/WindowListPort.h"
#include "platform/linux/KeyTranslation.h"

class QFileSystemWatcher;

namespace tolvane {

// The key monitor without X11 (Wayland, the console): every keyboard and pointer under
// /dev/input read through libevdev, which needs read access (the input group). Key presses and
// clicks go to the window list's frontmost process, the same answer the paste target is given
// (X11's for Xwayland's windows, the compositor's with its process for its own); where the list
// names none they carry none. Our own uinput keyboard is never read, and the keys a
// compositor's virtual keyboard sends never reach /dev/input.
class EvdevKeyMonitor final : public KeyMonitorPort {
public:
    explicit EvdevKeyMonitor(QString folder = QStringLiteral("/dev/input"),
                             std::shared_ptr<WindowListPort> windows = nullptr);
    ~EvdevKeyMonitor() override;

    Capability probe() override;
    bool start(Sink sink) override;
    void stop() override;
    void reenable() override;
    std::uint64_t currentFlags() override;
    Capability deliverable(std::uint16_t keyCode) override;
    // Some events carry one, where the compositor names the active window's process, never all:
    // equal input epochs prove nothing here.
    bool reportsTargetProcesses() const override { return false; }

private:
    struct Device;
    struct Scan {
        int readableKeyboards = 0;
        // The Linux codes of the lane keys some readable keyboard has.
        std::set<unsigned> laneKeys;
    };
    Scan scan(bool keepOpen);
    void drain(int source);
    void close(int source);

    QString folder_;
    std::shared_ptr<WindowListPort> windows_;
    Sink sink_;
    bool running_ = false;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::map<int, std::unique_ptr<Device>> devices_;
    std::map<QString, int> byPath_;
    keymonitor::FlagTracker tracker_;
    std::shared_ptr<const keymonitor::KeyLayout> layout_;
    int nextSource_ = 1;
};

} // namespace tolvane
