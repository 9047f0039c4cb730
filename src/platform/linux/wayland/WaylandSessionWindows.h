#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WindowListPort.h"
#include "platform/linux/wayland/WaylandActiveWindow.h"

namespace tolvane {

// The window list of a Wayland session: Xwayland's windows as X11 lists them, and the active
// window as the compositor last announced it when no X11 window is active. The compositor's
// news arrives on the event loop: nothing is asked of it when a take asks. A Wayland window
// is named only with its process (KWin tells it; sway's IPC is asked, once per window that answers), since
// its program decides the paste key and the excluded-program check.
class WaylandSessionWindows final : public WindowListPort {
public:
    // The process behind a window the compositor named without one; absent where nothing tells.
    using ProcessOf = std::function<std::optional<std::int32_t>(const WaylandWindowFacts&)>;

    WaylandSessionWindows(std::shared_ptr<WindowListPort> x11,
                          std::function<std::optional<WaylandWindowFacts>()> active, ProcessOf processOf = {})
        : x11_(std::move(x11)), active_(std::move(active)), processOf_(std::move(processOf)) {}

    // The session's one answer to which window is active and whose program it is, for the key
    // monitor and the paste target alike: X11's, else the compositor's active window with its
    // process as the compositor tells it, or as sway's IPC does ($SWAYSOCK) where its window
    // list carries none.
    static std::shared_ptr<WaylandSessionWindows> follow(std::shared_ptr<WindowListPort> x11,
                                                         std::shared_ptr<WaylandActiveWindow> active);
    // Where the process of a Wayland window comes from, for the start-up log.
    const std::string& processSource() const { return processSource_; }

    Capability probe() override { return x11_->probe(); }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return x11_->onScreenWindows(); }
    std::optional<std::int32_t> frontmostProcess() override;
    std::optional<WindowListEntry> activeWindow() override;
    ProcessPortrait portrait(std::int32_t pid) override { return x11_->portrait(pid); }
    std::optional<bool> entryNamesTerminal(std::int32_t pid) override { return x11_->entryNamesTerminal(pid); }
    std::optional<std::string> applicationIdentifier(std::int32_t pid) override {
        return x11_->applicationIdentifier(pid);
    }

private:
    std::optional<WindowListEntry> activeWaylandWindow();

    std::shared_ptr<WindowListPort> x11_;
    std::function<std::optional<WaylandWindowFacts>()> active_;
    ProcessOf processOf_;
    std::string processSource_ = "the compositor's own word, where it gives one";
    // The last window whose process had to be asked for, and its process.
    std::optional<std::pair<std::uint64_t, std::int32_t>> asked_;
};

} // namespace tolvane
