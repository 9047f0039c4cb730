#pragma once

#include <cstdint>
#include <string>

namespace tolvane {

// When another launch of the program hands over to the running copy, the desktop is still
// waiting for that launch to show a window (busy pointer, taskbar entry) and lets a window
// take the focus only in its name. This says which window answers it.
class LaunchFeedback {
public:
    virtual ~LaunchFeedback() = default;
    // Called just before `window` (the toolkit's native window id) is shown for the launch
    // the desktop named `startupID`. A malformed identifier is ignored.
    virtual void presentingFor(std::uint64_t window, const std::string& startupID) = 0;
};

} // namespace tolvane
