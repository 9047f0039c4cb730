#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AccessibilityPort.h"
#include "platform/Capability.h"

namespace tolvane {

// One on-screen window as the window manager lists it.
struct WindowListEntry {
    std::uint32_t number = 0;
    std::int32_t ownerProcess = 0; // 0 when the window names no process
    std::optional<std::string> title;
    std::optional<ScreenRect> bounds;
    int layer = 0; // 0 for ordinary application windows
    // A window of the Wayland compositor itself (not one of Xwayland's), which has no X11
    // number: `number` is 0 and no X11 facility reaches it.
    bool waylandWindow = false;
};

// What can be told of a process from outside it: the class its windows name, the file it runs,
// and the arguments of the helper processes it started.
struct ProcessPortrait {
    std::optional<std::string> windowClass;
    std::optional<std::string> executable; // the file name alone
    std::vector<std::vector<std::string>> helperArguments;
};

// The window server's list of windows and the frontmost application. Answers are quick
// local queries; a failure is an absent answer.
class WindowListPort {
public:
    virtual ~WindowListPort() = default;
    virtual Capability probe() = 0;
    // Front to back, desktop elements left out; absent when no list can be had.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
    virtual std::optional<std::int32_t> frontmostProcess() = 0;
    // The window that has the keyboard focus, as the window manager names it; absent when none.
    virtual std::optional<WindowListEntry> activeWindow() = 0;
    // Whatever of the process can be read; a field that cannot is left empty.
    virtual ProcessPortrait portrait(std::int32_t pid) = 0;
    // What the program's desktop entry, found by the process's window class or executable, says:
    // whether it is a terminal emulator. Absent where no entry is found.
    virtual std::optional<bool> entryNamesTerminal(std::int32_t /*pid*/) { return std::nullopt; }
    // What names the application of a process across runs (the design's bundle identifier).
    virtual std::optional<std::string> applicationIdentifier(std::int32_t pid) = 0;
};

} // namespace tolvane
