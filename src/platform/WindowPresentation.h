#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// What the window manager needs to hear for one of our windows to come to the user: on the
// workspace they are looking at, and in the name of the launch that asked for it. Windows are
// named by the toolkit's native window id.
class WindowPresentation {
public:
    virtual ~WindowPresentation() = default;
    // Moves a mapped window that sits on another workspace to the current one.
    virtual void bringToCurrentWorkspace(std::uint64_t window) = 0;
    // Gives a mapped window the focus at the user's own request (the tray menu, a second
    // launch), as a pager or taskbar asks, so focus-stealing prevention does not hold it back.
    virtual void activate(std::uint64_t window) = 0;
    // Called just before `window` is shown for the launch the desktop named `startupID` (a
    // second copy that handed over to this one), so the desktop ends that launch's busy
    // feedback and lets the window take the focus. A malformed identifier is ignored.
    virtual void presentingFor(std::uint64_t window, const std::string& startupID) = 0;
};

} // namespace tolvane
