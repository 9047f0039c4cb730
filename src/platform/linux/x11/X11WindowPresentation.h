#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/WindowPresentation.h"

namespace tolvane {

// EWMH workspaces (_NET_CURRENT_DESKTOP, _NET_WM_DESKTOP) and the freedesktop
// startup-notification protocol: the window carries the launch's identifier in
// _NET_STARTUP_ID, whose timestamp lets the window manager give it the focus, and a "remove"
// message ends the launch's busy feedback. Each call uses its own short Xlib connection.
class X11WindowPresentation final : public WindowPresentation {
public:
    void bringToCurrentWorkspace(std::uint64_t window) override;
    void activate(std::uint64_t window) override;
    void presentingFor(std::uint64_t window, const std::string& startupID) override;

    // The "remove" message for `startupID`; none for an identifier that is empty, longer than
    // 256 bytes or not printable ASCII (it comes from another process).
    static std::optional<std::string> removeMessage(std::string_view startupID);
};

} // namespace tolvane
