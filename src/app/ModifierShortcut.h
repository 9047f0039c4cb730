#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>

#include "base/Enum.h"
#include "platform/KeyMonitorPort.h"

namespace tolvane {

// The dictation lane a shortcut starts (raw values are the case names).
enum class ShortcutLane { everyday, ultra, voiceEdit };
BOOST_DESCRIBE_ENUM(ShortcutLane, everyday, ultra, voiceEdit)

// The modifier key of a lane, stored and shown as its label. The three cases keep the names
// of the design's keys, read for a PC keyboard: `function` is the Right Ctrl key (the spare
// dedicated key a PC keyboard has where a Mac has Fn), `control` the Left Ctrl key and
// `rightOption` the Right Alt (AltGr) key. `off` is a lane the user turned off: it holds no
// key, and any number of lanes may be off.
enum class ModifierShortcut { function, control, rightOption, off };
BOOST_DESCRIBE_ENUM(ModifierShortcut, function, control, rightOption, off)

template <> struct EnumRawValues<ModifierShortcut> {
    static constexpr std::array<std::pair<ModifierShortcut, std::string_view>, 4> values{{
        {ModifierShortcut::function, "Hold Right Ctrl"},
        {ModifierShortcut::control, "Hold Left Ctrl"},
        {ModifierShortcut::rightOption, "Hold Right Alt"},
        {ModifierShortcut::off, "Off"},
    }};
};

// The three keys a lane can hold, in the order the pickers offer them (Off comes last).
inline constexpr std::array<ModifierShortcut, 3> shortcutKeys{
    ModifierShortcut::function, ModifierShortcut::control, ModifierShortcut::rightOption};

inline constexpr bool holdsKey(ModifierShortcut shortcut) {
    return shortcut != ModifierShortcut::off;
}

inline std::string_view shortcutLabel(ModifierShortcut shortcut) {
    return rawValue(shortcut);
}
// The key's own name, as a key cap or a sentence names it ("Right Ctrl"); "Off" for none.
inline std::string_view shortcutKeyName(ModifierShortcut shortcut) {
    const std::string_view label = shortcutLabel(shortcut);
    return holdsKey(shortcut) ? label.substr(5) : label;
}
// Exact and case-sensitive, as stored. The labels an earlier build stored (the Mac names
// "Hold Fn / Globe", "Hold Control" and "Hold Right Option") read as the same cases.
inline std::optional<ModifierShortcut> shortcutFromLabel(std::string_view label) {
    if (auto current = enumFromRaw<ModifierShortcut>(label))
        return current;
    if (label == "Hold Fn / Globe")
        return ModifierShortcut::function;
    if (label == "Hold Control")
        return ModifierShortcut::control;
    if (label == "Hold Right Option")
        return ModifierShortcut::rightOption;
    return std::nullopt;
}

// The key that must change for a shortcut, the flag it holds down, and the flags that must
// stay clear for it to count as held alone.
struct ShortcutKey {
    std::uint16_t keyCode;
    std::uint64_t ownFlag;
    std::uint64_t otherFlags;
};

constexpr ShortcutKey keyOf(ModifierShortcut shortcut) {
    using namespace keymonitor;
    switch (shortcut) {
    case ModifierShortcut::function:
        return {keyRightControl, flagControl, flagShift | flagOption | flagCommand | flagFunction};
    case ModifierShortcut::control:
        return {keyLeftControl, flagControl, flagShift | flagOption | flagCommand | flagFunction};
    case ModifierShortcut::rightOption:
        return {keyRightOption, flagOption, flagShift | flagControl | flagCommand | flagFunction};
    case ModifierShortcut::off:
        break;
    }
    return {};
}

} // namespace tolvane
