#include "platform/linux/wayland/PasteKeys.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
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
    if (shortcut == PasteShortcut::shiftInsert) {
        key(KEY_LEFTSHIFT, true, masks ? masks->shift : 0);
        steps.push_back({PasteKeyStep::Kind::key, KEY_INSERT, true, 0});
        steps.push_back({PasteKeyStep::Kind::key, KEY_INSERT, false, 0});
        key(KEY_LEFTSHIFT, false, masks ? masks->shift : 0);
        return steps;
    }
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

PasteKeyCodes usPasteKeyCodes() {
    return {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V};
}

PasteKeyCodes pasteKeyCodesIn(const std::string& keymapText) {
    PasteKeyCodes codes = usPasteKeyCodes();
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        &xkb_context_unref);
    if (!context)
        return codes;
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_buffer(context.get(), keymapText.c_str(), keymapText.size(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        return codes;
    // The key's first level in the first layout that has the symbol there; xkb numbers keys
    // eight above evdev.
    const auto find = [&](xkb_keysym_t wanted) -> std::optional<std::uint32_t> {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 9);
            for (xkb_keycode_t key = first; key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
                const xkb_keysym_t* symbols = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, 0, &symbols);
                if (count == 1 && symbols[0] == wanted)
                    return key - 8;
            }
        }
        return std::nullopt;
    };
    codes.control = find(XKB_KEY_Control_L).value_or(codes.control);
    codes.shift = find(XKB_KEY_Shift_L).value_or(codes.shift);
    codes.v = find(XKB_KEY_v).value_or(codes.v);
    return codes;
}

std::vector<PasteKeyStep> withKeyCodes(std::vector<PasteKeyStep> steps, const PasteKeyCodes& codes) {
    const PasteKeyCodes us = usPasteKeyCodes();
    for (auto& step : steps) {
        if (step.kind != PasteKeyStep::Kind::key)
            continue;
        if (step.key == us.control)
            step.key = codes.control;
        else if (step.key == us.shift)
            step.key = codes.shift;
        else if (step.key == us.v)
            step.key = codes.v;
    }
    return steps;
}

std::optional<TypedKeys> typedKeysIn(const std::string& keymapText) {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                       XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
        &xkb_context_unref);
    if (!context)
        return std::nullopt;
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_buffer(context.get(), keymapText.c_str(), keymapText.size(),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap || xkb_keymap_num_layouts(keymap.get()) != 1)
        return std::nullopt;
    TypedKeys keys;
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 9);
    for (xkb_level_index_t level = 0; level < 2; ++level)
        for (xkb_keycode_t key = first; key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
            const xkb_keysym_t* symbols = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &symbols) == 1)
                keys.add(symbols[0], key - 8, level == 1);
        }
    return keys;
}

std::vector<PasteKeyStep> typingKeySteps(const std::vector<TypedKey>& keys, std::uint32_t shiftCode,
                                         std::optional<PasteModifierMasks> masks) {
    std::vector<PasteKeyStep> steps;
    steps.reserve(keys.size() * 2);
    const auto shift = [&](bool pressed) {
        steps.push_back({PasteKeyStep::Kind::key, shiftCode, pressed, 0});
        if (masks)
            steps.push_back({PasteKeyStep::Kind::modifiers, 0, false, pressed ? masks->shift : 0});
    };
    for (const TypedKey& key : keys) {
        if (key.shift)
            shift(true);
        steps.push_back({PasteKeyStep::Kind::key, key.code, true, 0});
        steps.push_back({PasteKeyStep::Kind::key, key.code, false, 0});
        if (key.shift)
            shift(false);
    }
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
