#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// The shortcut a program pastes with: Ctrl+V, or Ctrl+Shift+V in a terminal, where Ctrl+V
// reaches the shell as a key of its own; Shift+Insert where the program's keys paste only the
// primary selection (xterm).
enum class PasteShortcut { controlV, controlShiftV, shiftInsert };

// What the caller's last look says, the moment before the shortcut goes out.
enum class PasteReadiness {
    ready,   // send it
    wait,    // a key of ours is down: nothing is sent now, the caller tries again once it is up
    abandon, // the target lost the focus: nothing is sent
};
using PasteCheck = std::function<PasteReadiness()>;

enum class PasteDelivery { sent, notReady, failed };

// Which characters have a key on the active keyboard layout (Shift at most held with it).
using TypingLayout = std::function<bool(char32_t)>;

// Sends the paste shortcut to whatever has the keyboard focus, and where the desktop allows it
// types a text key by key. The events it makes are recognisable as ours, so the key monitor does
// not count them as the user's input.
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
    // The active layout as it is now, for typing; absent where this road types no text.
    virtual std::optional<TypingLayout> typingLayout() { return std::nullopt; }
    // Types `text` with the gate of `postPaste`: every character on the active layout, or
    // nothing (`failed`) when one has no key there by the time the keys go out.
    virtual QCoro::Task<PasteDelivery> typeText(std::u32string text, std::stop_token token,
                                                PasteCheck check) {
        (void)text;
        (void)token;
        (void)check;
        co_return PasteDelivery::failed;
    }
};

} // namespace tolvane
