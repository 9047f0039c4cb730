#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/LaunchFeedback.h"

namespace tolvane {

// The freedesktop startup-notification protocol on X11: the window carries the launch's
// identifier in _NET_STARTUP_ID (whose timestamp lets the window manager give it the focus),
// and a "remove" message ends the launch's busy feedback.
class X11LaunchFeedback final : public LaunchFeedback {
public:
    void presentingFor(std::uint64_t window, const std::string& startupID) override;

    // The "remove" message for `startupID`; none for an identifier that is empty, longer than
    // 256 bytes or not printable ASCII (it comes from another process).
    static std::optional<std::string> removeMessage(std::string_view startupID);
};

} // namespace tolvane
