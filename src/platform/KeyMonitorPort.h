#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Capability.h"

namespace tolvane {

// Everything the shortcut monitor needs from a session-wide, listen-only view of the
// keyboard and the pointer. Backends translate their native events into this small
// vocabulary, which keeps the event types, key codes and flag masks the monitor's rules are
// written in; nothing is ever swallowed or changed on its way to other applications.
namespace keymonitor {

// The event types the monitor listens to (numbered as its rules number them).
enum class EventKind : std::uint32_t {
    leftMouseDown = 1,
    rightMouseDown = 3,
    keyDown = 10,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    // The source went away or failed and has been reopened; held keys may have been missed.
    tapDisabled = 0xFFFFFFFE,
};

// The key codes the monitor's rules compare against; every other key is `otherKey`.
inline constexpr std::uint16_t keyFunction = 63;     // KEY_FN
inline constexpr std::uint16_t keyLeftControl = 59;  // KEY_LEFTCTRL
inline constexpr std::uint16_t keyRightControl = 62; // KEY_RIGHTCTRL
inline constexpr std::uint16_t keyRightOption = 61;  // KEY_RIGHTALT
inline constexpr std::uint16_t keyEscape = 53;       // KEY_ESC
inline constexpr std::uint16_t keyLeftOption = 58;   // KEY_LEFTALT
inline constexpr std::uint16_t keyLeftShift = 56;    // KEY_LEFTSHIFT
inline constexpr std::uint16_t keyRightShift = 60;   // KEY_RIGHTSHIFT
inline constexpr std::uint16_t keyLeftCommand = 55;  // KEY_LEFTMETA
inline constexpr std::uint16_t keyRightCommand = 54; // KEY_RIGHTMETA
inline constexpr std::uint16_t keyCapsLock = 57;     // KEY_CAPSLOCK: a modifier with no flag here
inline constexpr std::uint16_t otherKey = 0xFFFF;

// The flag word: one bit per modifier family, set while any key of the family is down.
inline constexpr std::uint64_t flagShift = 0x20000;
inline constexpr std::uint64_t flagControl = 0x40000;
inline constexpr std::uint64_t flagOption = 0x80000;
inline constexpr std::uint64_t flagCommand = 0x100000; // the Meta (Super) keys
inline constexpr std::uint64_t flagFunction = 0x800000;

// Why a source was reopened: a device that simply went away is not worth a notice unless a
// lane was held on it; a failing read always is.
enum class DisableCause { deviceRemoved, readError };

// What a key press or click may have done to the text before the caret: the kind of what it
// typed through the active layout, or of what it did, never the character itself (nothing the
// user types is kept). The spacing of a take into a field that cannot be read goes by the last
// two of these.
enum class KeyEffect : std::uint8_t {
    none,          // a click, a scroll, a modifier, a chord that only switches windows (Alt+Tab):
                   // the caret stays after whatever preceded it
    printable,     // a letter, a digit, or another visible character not named below
    closingMark,   // . , ; : ! ? ) ] }: ends a word or a clause
    openingMark,   // ( [ { ‘ “ / @ - _: what follows joins it
    straightQuote, // " or ': opens after a space or at the line's start, closes after a word
    space,         // the space bar, or Tab: the text before the caret ends in white space
    erasesLine,    // Enter, Backspace, Ctrl+U, Ctrl+C, Ctrl+W: the line ended or lost text
    caretToEnd,    // End, Ctrl+End: the caret back after the line's (or the field's) last text
    paste,         // a paste we did not make: Ctrl+V, Ctrl+Shift+V, Shift+Insert, a middle click
    otherKey,      // any other key or chord (Home, the arrows, Page Up and Down): the caret's place unknown
};

struct Event {
    EventKind kind = EventKind::keyDown;
    std::uint16_t keyCode = otherKey;
    // The modifier flags after this event, tracked from the keys the user holds.
    std::uint64_t flags = 0;
    // The process the event is aimed at (the frontmost window's), when the backend knows it.
    std::optional<std::int32_t> targetProcess;
    // Made by our own keystroke sender; never the user's input.
    bool own = false;
    // For a key press or a click: what it may have done to the text (`classifyKey`).
    KeyEffect keyEffect = KeyEffect::none;
    DisableCause cause = DisableCause::readError;
};

} // namespace keymonitor

class KeyMonitorPort {
public:
    using Sink = std::function<void(const keymonitor::Event&)>;

    virtual ~KeyMonitorPort() = default;
    virtual Capability probe() = 0;

    // Starts delivering events to `sink` on the calling (main) thread; false when the
    // session's input cannot be watched (the user has to grant access first).
    virtual bool start(Sink sink) = 0;
    // Idempotent; no event is delivered after it returns.
    virtual void stop() = 0;
    // Reopens what a `tapDisabled` event or a wake may have left closed.
    virtual void reenable() = 0;

    // The modifier flags of the keys held right now (works while stopped too).
    virtual std::uint64_t currentFlags() = 0;
    // Whether the key of that code (one of the constants above) can be seen at all here,
    // and if not, a sentence the user can act on.
    virtual Capability deliverable(std::uint16_t keyCode) = 0;
    // False when events never carry a target process (input epochs are then unmonitored).
    virtual bool reportsTargetProcesses() const = 0;
    // True when the keyboard layout makes Right Alt its AltGr key, which types characters
    // (most European layouts). False where the layout cannot be read.
    virtual bool rightAltTypesCharacters() { return false; }
};

} // namespace tolvane
