/*
 * Answers which window is active by asking X11 first and falling back on the facts the compositor
 * last announced. A Wayland window without a process is looked up through `processOf_`, which
 * `follow` sets only when SWAYSOCK is present. The last such answer is kept in `asked_`.
 */
#include "platform/linux/wayland/WaylandSessionWindows.h"

#include <chrono>

#include <QByteArray>

#include "platform/linux/wayland/SwayTree.h"

namespace tolvane {

std::shared_ptr<WaylandSessionWindows> WaylandSessionWindows::follow(std::shared_ptr<WindowListPort> x11,
                                                                     std::shared_ptr<WaylandActiveWindow> active) {
    ProcessOf processOf;
    const QByteArray sway = qgetenv("SWAYSOCK");
    if (!sway.isEmpty()) {
        processOf = [socket = sway.toStdString()](const WaylandWindowFacts& facts) {
            return swayFocusedProcess(socket, facts.appId, std::chrono::milliseconds(250));
        };
    }
    // A null `active` is allowed: the session then answers from X11 alone.
    auto windows = std::make_shared<WaylandSessionWindows>(
        std::move(x11), [active = std::move(active)] { return active ? active->active() : std::nullopt; }, std::move(processOf));
    if (!sway.isEmpty())
        windows->processSource_ = "sway's IPC";
    return windows;
}

std::optional<WindowListEntry> WaylandSessionWindows::activeWindow() {
    // Both compositors list Xwayland's windows too, and clear X11's active window when a
    // Wayland one takes the focus: an X11 answer is the more precise one.
    if (auto x11 = x11_->activeWindow())
        return x11;
    return activeWaylandWindow();
}

// Asks X11 for its process, not for its active window, before the Wayland fallback.
std::optional<std::int32_t> WaylandSessionWindows::frontmostProcess() {
    if (auto pid = x11_->frontmostProcess())
        return pid;
    if (const auto active = activeWaylandWindow())
        return active->ownerProcess;
    return std::nullopt;
}

std::optional<WindowListEntry> WaylandSessionWindows::activeWaylandWindow() {
    const auto facts = active_ ? active_() : std::nullopt;
    if (!facts)
        return std::nullopt;
    std::optional<std::int32_t> pid = facts->pid;
    // Only one window is remembered: going from window A to B and back to A asks three times. A
    // lookup without an answer leaves `asked_` as it was.
    if (!pid && processOf_) {
        // A window's process never changes: asked once, and again only while nothing answered.
        if (asked_ && asked_->first == facts->window) {
            pid = asked_->second;
        } else if ((pid = processOf_(*facts))) {
            asked_ = std::pair(facts->window, *pid);
        }
    }
    // A process the compositor gave as 0 skips the lookup above, since it is present, and is
    // dropped here: no entry leaves without a positive process.
    if (!pid || *pid <= 0)
        return std::nullopt;
    WindowListEntry entry;
    entry.ownerProcess = *pid;
    if (!facts->title.empty())
        entry.title = facts->title;
    entry.waylandWindow = true;
    return entry;
}

} // namespace tolvane
