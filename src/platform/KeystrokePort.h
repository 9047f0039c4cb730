#pragma once

#include <functional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// The shortcut a program pastes its clipboard with: Ctrl+V, or Ctrl+Shift+V in a terminal,
// where Ctrl+V reaches the shell as a key of its own.
enum class PasteShortcut { controlV, controlShiftV };

// What the caller's last look says, the moment before the shortcut goes out.
enum class PasteReadiness {
    ready,   // send it
    wait,    // a key of ours is down: nothing is sent now, the caller tries again once it is up
    abandon, // the target lost the focus: nothing is sent
};
using PasteCheck = std::function<PasteReadiness()>;

enum class PasteDelivery { sent, notReady, failed };

// Sends the paste shortcut to whatever has the keyboard focus. The events it makes are
// recognisable as ours, so the key monitor does not count them as the user's input.
class KeystrokePort {
public:
    virtual ~KeystrokePort() = default;
    virtual Capability probe() = 0;
    // Waits (up to a second) for the user's own modifiers to be released, then sends the
    // paste shortcut. `check` runs right before the keys, with no wait between it, the
    // modifiers' look and the key events: anything but `ready` sends nothing (`notReady`).
    // `failed`, and nothing sent, when it could not.
    virtual QCoro::Task<PasteDelivery> postPaste(PasteShortcut shortcut, std::stop_token token,
                                                 PasteCheck check) = 0;
};

} // namespace tolvane
