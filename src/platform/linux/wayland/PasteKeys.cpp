#include "platform/linux/wayland/PasteKeys.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>

namespace tolvane {

std::vector<PasteKeyStep> pasteKeySteps(PasteShortcut shortcut, std::optional<PasteModifierMasks> masks) {
    std::vector<PasteKeyStep> steps;
    std::uint32_t held = 0;
    const auto key = [&](std::uint32_t code, bool pressed, std::uint32_t mask) {
        steps.push_back({PasteKeyStep::Kind::key, code, pressed, 0});
        if (!masks)
            return;
        held = pressed ? held | mask : held & ~mask;
        steps.push_back({PasteKeyStep::Kind::modifiers, 0, false, held});
    };
    const bool shift = shortcut == PasteShortcut::controlShiftV;
    key(KEY_LEFTCTRL, true, masks ? masks->control : 0);
    if (shift)
        key(KEY_LEFTSHIFT, true, masks ? masks->shift : 0);
    steps.push_back({PasteKeyStep::Kind::key, KEY_V, true, 0});
    steps.push_back({PasteKeyStep::Kind::key, KEY_V, false, 0});
    if (shift)
        key(KEY_LEFTSHIFT, false, masks ? masks->shift : 0);
    key(KEY_LEFTCTRL, false, masks ? masks->control : 0);
    return steps;
}

std::optional<PasteKeymap> pasteKeymap() {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
    if (!context)
        return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    if (control == XKB_MOD_INVALID || shift == XKB_MOD_INVALID || control >= 32 || shift >= 32)
        return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    if (!text)
        return std::nullopt;
    return PasteKeymap{text.get(), {1u << control, 1u << shift}};
}

} // namespace tolvane
