#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>

#include "base/Enum.h"

namespace tolvane {

// The modifier key held alone that starts a lane's dictation. Stored as its label.
enum class ModifierShortcut { function, control, rightOption };
BOOST_DESCRIBE_ENUM(ModifierShortcut, function, control, rightOption)

template <> struct EnumRawValues<ModifierShortcut> {
    static constexpr std::array<std::pair<ModifierShortcut, std::string_view>, 3> values{{
        {ModifierShortcut::function, "Hold Fn / Globe"},
        {ModifierShortcut::control, "Hold Control"},
        {ModifierShortcut::rightOption, "Hold Right Option"},
    }};
};

// The three kinds of dictation a shortcut starts.
enum class ShortcutLane { everyday, ultra, voiceEdit };
BOOST_DESCRIBE_ENUM(ShortcutLane, everyday, ultra, voiceEdit)

inline std::string_view shortcutLabel(ModifierShortcut shortcut) {
    return rawValue(shortcut);
}
// Exact and case-sensitive, as stored.
inline std::optional<ModifierShortcut> shortcutFromLabel(std::string_view label) {
    return enumFromRaw<ModifierShortcut>(label);
}

} // namespace tolvane
