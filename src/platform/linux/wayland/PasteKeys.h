#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeystrokePort.h"

namespace tolvane {

// One step of a paste shortcut sent to a Wayland compositor: a key (an evdev code) going down or
// up, or, for a keyboard whose modifier state the compositor takes from its client, the modifiers
// held from then on.
struct PasteKeyStep {
    enum class Kind { key, modifiers };
    Kind kind = Kind::key;
    std::uint32_t key = 0;
    bool pressed = false;
    std::uint32_t depressed = 0; // the keymap's modifier mask, for `modifiers`
    bool operator==(const PasteKeyStep&) const = default;
};

// Where Control and Shift sit in a keymap's modifier mask.
struct PasteModifierMasks {
    std::uint32_t control = 0;
    std::uint32_t shift = 0;
};

// The steps of `shortcut`: Control down first and up last, as a hand presses it. With `masks`,
// each modifier's press and release is followed by the modifier state it leaves (a virtual
// keyboard's compositor keeps none of its own); without, the compositor works it out.
std::vector<PasteKeyStep> pasteKeySteps(PasteShortcut shortcut, std::optional<PasteModifierMasks> masks);

// A plain US keymap, in the text form a compositor takes, with its Control and Shift masks. The
// keyboard that sends our paste has a layout of its own: on it the V key always means V, whatever
// the user's layout puts there. Absent when the system's keyboard descriptions are missing.
struct PasteKeymap {
    std::string text;
    PasteModifierMasks masks;
};
std::optional<PasteKeymap> pasteKeymap();

} // namespace tolvane
