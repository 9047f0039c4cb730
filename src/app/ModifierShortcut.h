#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>

#include "base/Enum.h"
#include "platform/KeyMonitorPort.h"

namespace tolvane {

// The dictation lane a shortcut starts (raw values are the case names).
enum class ShortcutLane { everyday, ultra, voiceEdit };
BOOST_DESCRIBE_ENUM(ShortcutLane, everyday, ultra, voiceEdit)

// The modifier key of a lane, stored and shown as its label.
enum class ModifierShortcut { function, control, rightOption };
BOOST_DESCRIBE_ENUM(ModifierShortcut, function, control, rightOption)

template <> struct EnumRawValues<ModifierShortcut> {
    static constexpr std::array<std::pair<ModifierShortcut, std::string_view>, 3> values{{
        {ModifierShortcut::function, "Hold Fn / Globe"},
        {ModifierShortcut::control, "Hold Control"},
        {ModifierShortcut::rightOption, "Hold Right Option"},
    }};
};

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
        return {keyFunction, flagFunction, flagShift | flagControl | flagOption | flagCommand};
    case ModifierShortcut::control:
        return {keyLeftControl, flagControl, flagShift | flagOption | flagCommand | flagFunction};
    case ModifierShortcut::rightOption:
        return {keyRightOption, flagOption, flagShift | flagControl | flagCommand | flagFunction};
    }
    return {};
}

} // namespace tolvane
