#pragma once

#include <stop_token>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// The shortcut a program pastes its clipboard with: Ctrl+V, or Ctrl+Shift+V in a terminal,
// where Ctrl+V reaches the shell as a key of its own.
enum class PasteShortcut { controlV, controlShiftV };

// Sends the paste shortcut to whatever has the keyboard focus. The events it makes are
// recognisable as ours, so the key monitor does not count them as the user's input.
class KeystrokePort {
public:
    virtual ~KeystrokePort() = default;
    virtual Capability probe() = 0;
    // Waits (up to a second) for the user's own modifiers to be released, then sends the
    // paste shortcut; false, and nothing sent, when it could not.
    virtual QCoro::Task<bool> postPaste(PasteShortcut shortcut, std::stop_token token) = 0;
};

} // namespace tolvane
