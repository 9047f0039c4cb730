/*
 * Turns raw Linux input into the monitor's events and judges what each key press may have done to
 * the text before the caret. EvdevTranslator sorts one input_event at a time; modifier keys go
 * into the FlagTracker it refers to, and later keys, clicks and scrolls read their flags from
 * there. For an ordinary key the held modifiers and the key code go through KeyLayout, which asks
 * xkbcommon for the keysym, and classifyKeysym maps that to a KeyEffect. Events must be fed in the
 * order they arrive, since the meaning of a key depends on the modifiers recorded before it.
 */
#include "platform/linux/KeyTranslation.h"

#include <algorithm>
#include <utility>

#include <xkbcommon/xkbcommon.h>

namespace tolvane::keymonitor {

std::uint16_t portKeyCode(unsigned linuxCode) {
    switch (linuxCode) {
    case KEY_FN:
        return keyFunction;
    case KEY_LEFTCTRL:
        return keyLeftControl;
    case KEY_RIGHTCTRL:
        return keyRightControl;
    case KEY_RIGHTALT:
        return keyRightOption;
    case KEY_LEFTALT:
        return keyLeftOption;
    case KEY_LEFTSHIFT:
        return keyLeftShift;
    case KEY_RIGHTSHIFT:
        return keyRightShift;
    case KEY_LEFTMETA:
        return keyLeftCommand;
    case KEY_RIGHTMETA:
        return keyRightCommand;
    case KEY_ESC:
        return keyEscape;
    case KEY_CAPSLOCK:
        return keyCapsLock;
    default:
        return otherKey;
    }
}

// Left and right keys share one flag, so the flag word alone cannot tell whether one of the two is
// still down. FlagTracker therefore stores key codes and derives the flags from them.
std::uint64_t modifierFlag(unsigned linuxCode) {
    switch (linuxCode) {
    case KEY_FN:
        return flagFunction;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return flagControl;
    case KEY_LEFTALT:
    case KEY_RIGHTALT:
        return flagOption;
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return flagShift;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return flagCommand;
    default:
        return 0;
    }
}

// Owns one reference to the keymap and drops it on destruction; a copy would drop the same
// reference twice.
struct KeyLayout::Keymap {
    explicit Keymap(xkb_keymap* map) : keymap(map) {}
    ~Keymap() { xkb_keymap_unref(keymap); }
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    xkb_keymap* keymap;
};

KeyLayout::KeyLayout(Names names, std::unique_ptr<Keymap> keymap)
    : names_(std::move(names)), keymap_(std::move(keymap)) {
    // Asked once, here, because keysym() needs only keymap_, which is already initialised. The
    // answer depends on the layout's options as well as its name, so it is read from the compiled
    // keymap.
    const std::uint32_t rightAlt = keysym(KEY_RIGHTALT, {});
    rightAltTypesCharacters_ = rightAlt == XKB_KEY_ISO_Level3_Shift || rightAlt == XKB_KEY_Mode_switch;
}

KeyLayout::~KeyLayout() = default;

std::uint32_t KeyLayout::groups() const {
    return xkb_keymap_num_layouts(keymap_->keymap);
}

std::shared_ptr<const KeyLayout> KeyLayout::compile(const Names& names) {
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                              &xkb_context_unref);
    if (!context)
        return nullptr;
    // A null field tells xkbcommon to use its default.
    const auto orNull = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
    const xkb_rule_names rules{orNull(names.rules), orNull(names.model), orNull(names.layout),
                               orNull(names.variant), orNull(names.options)};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return nullptr;
    // The constructor is private, so std::make_shared could not reach it. The context may be
    // released on return, as the keymap holds its own reference to it.
    return std::shared_ptr<const KeyLayout>(new KeyLayout(names, std::make_unique<Keymap>(keymap)));
}

KeyLayout::Names KeyLayout::namesFromProperty(std::string_view property) {
    Names names;
    std::string* fields[] = {&names.rules, &names.model, &names.layout, &names.variant, &names.options};
    std::size_t at = 0;
    for (std::string* field : fields) {
        if (at >= property.size())
            break;
        // With "evdev", "pc105", "de,us" and two empty strings, each ended by a NUL, the fields
        // start at 0, 6, 12, 18 and 19. An empty string still uses up its field, so the later ones
        // stay in place. If the last NUL is missing, min() takes the rest of the property, and
        // fields beyond the end stay empty.
        const std::size_t end = std::min(property.find('\0', at), property.size());
        *field = std::string(property.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::uint32_t KeyLayout::keysym(unsigned linuxCode, const std::set<unsigned>& held, std::uint32_t group) const {
    // A new state for each call keeps the shared layout unchanged and lets no modifier carry over
    // from an earlier key.
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap_->keymap),
                                                                        &xkb_state_unref);
    if (!state)
        return 0;
    // X and xkbcommon number keys as the kernel does, plus 8.
    constexpr xkb_keycode_t offset = 8;
    for (const unsigned code : held)
        xkb_state_update_key(state.get(), code + offset, XKB_KEY_DOWN);
    // Num Lock taken as on, as most keyboards keep it: the keypad types digits.
    xkb_mod_mask_t locked = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
    if (const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap_->keymap, XKB_MOD_NAME_NUM);
        numLock != XKB_MOD_INVALID)
        locked |= xkb_mod_mask_t{1} << numLock;
    // This call replaces all the modifier masks at once, so the depressed and latched ones that
    // the held keys produced are read back and passed in again; zeros there would lose Shift or
    // AltGr. The group goes in as the locked layout, with the other two layout parts at 0, so it
    // alone selects the group.
    xkb_state_update_mask(state.get(), xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
                          xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED), locked, 0, 0, group);
    return xkb_state_key_get_one_sym(state.get(), linuxCode + offset);
}

namespace {

bool isModifierKeysym(xkb_keysym_t keysym) {
    return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
           (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Last_Group_Lock) || keysym == XKB_KEY_Mode_switch ||
           keysym == XKB_KEY_Num_Lock;
}

// A visible character by what it does to the words around it.
KeyEffect classifyCharacter(char32_t character) {
    switch (character) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U')':
    case U']':
    case U'}':
        return KeyEffect::closingMark;
    case U'(':
    case U'[':
    case U'{':
    case U'\u2018': // ‘
    case U'\u201C': // “
    case U'/':
    case U'@':
    case U'-':
    case U'_':
        return KeyEffect::openingMark;
    case U'"':
    case U'\'':
        return KeyEffect::straightQuote;
    default:
        return KeyEffect::printable;
    }
}

} // namespace

// The order of the tests matters: chords with a meaning of their own come first, then any other
// chord is given up as otherKey, and only what is left is read as typed text.
KeyEffect classifyKeysym(std::uint32_t keysym, std::uint64_t flags) {
    if (keysym == XKB_KEY_NoSymbol)
        return KeyEffect::otherKey;
    if (isModifierKeysym(keysym))
        return KeyEffect::none;
    const bool control = (flags & flagControl) != 0;
    const bool shift = (flags & flagShift) != 0;
    const bool otherModifier = (flags & (flagOption | flagCommand)) != 0;
    // Shift or Caps Lock makes the keysym V instead of v; lowering it lets one comparison cover
    // both.
    const xkb_keysym_t lower = xkb_keysym_to_lower(keysym);
    if (control && !otherModifier && lower == XKB_KEY_v)
        return KeyEffect::paste; // with Shift too: a terminal's paste
    if (shift && !control && !otherModifier && (keysym == XKB_KEY_Insert || keysym == XKB_KEY_KP_Insert))
        return KeyEffect::paste;
    if (control && !shift && !otherModifier && (lower == XKB_KEY_u || lower == XKB_KEY_w || lower == XKB_KEY_c))
        return KeyEffect::erasesLine;
    // Tested before the general chord check below, so these keys count as erasing with any
    // modifier, such as Ctrl+BackSpace.
    if (keysym == XKB_KEY_Return || keysym == XKB_KEY_KP_Enter || keysym == XKB_KEY_ISO_Enter ||
        keysym == XKB_KEY_BackSpace)
        return KeyEffect::erasesLine;
    // End moves the caret after the last text of the line, Ctrl+End of the field; with Shift it
    // selects up to there instead.
    if ((keysym == XKB_KEY_End || keysym == XKB_KEY_KP_End) && !shift && !otherModifier)
        return KeyEffect::caretToEnd;
    // Shift alone passes, because it has already played its part in choosing the keysym.
    if (control || otherModifier)
        return KeyEffect::otherKey;
    // Must come before the character test: Tab converts to 0x09, which would be dismissed there as
    // a control character.
    if (keysym == XKB_KEY_space || keysym == XKB_KEY_KP_Space || keysym == XKB_KEY_Tab ||
        keysym == XKB_KEY_ISO_Left_Tab || keysym == XKB_KEY_KP_Tab)
        return KeyEffect::space;
    const char32_t character = xkb_keysym_to_utf32(keysym);
    // No character (Home, the arrows, Delete, F5), or a control character (Escape).
    if (character < 0x20 || character == 0x7f)
        return KeyEffect::otherKey;
    return classifyCharacter(character);
}

bool switchesWindows(unsigned linuxCode, std::uint64_t chordFlags) {
    // Shift is not looked at, so Alt+Shift+Tab counts like Alt+Tab, while Ctrl+Alt+Tab does not.
    if ((chordFlags & flagControl) != 0)
        return false;
    const bool alt = (chordFlags & flagOption) != 0;
    const bool super = (chordFlags & flagCommand) != 0;
    switch (linuxCode) {
    case KEY_TAB:
    case KEY_GRAVE: // the key above Tab, whatever it types: the windows of one program
        return alt || super;
    case KEY_ESC:
        return alt;
    default:
        return false;
    }
}

KeyEffect classifyKey(const KeyLayout* layout, unsigned linuxCode, const std::set<unsigned>& held,
                      std::uint32_t group) {
    if (isModifierKey(linuxCode))
        return KeyEffect::none;
    std::uint64_t flags = 0;
    // On a German layout AltGr+Q leaves the flags at 0 and gives @, an openingMark. Left Alt+Q
    // sets flagOption and ends as otherKey.
    for (const unsigned code : held)
        // AltGr picks a character; it makes no chord.
        if (code != KEY_RIGHTALT || !layout || !layout->rightAltTypesCharacters())
            flags |= modifierFlag(code);
    // Desktops bind these chords by the key's place, not by what it types.
    if (switchesWindows(linuxCode, flags))
        return KeyEffect::none;
    // Checked only now, so that modifiers and window switching are still `none` when there is no
    // layout.
    if (!layout)
        return KeyEffect::otherKey;
    return classifyKeysym(layout->keysym(linuxCode, held, group), flags);
}

KeyEffect classifyKeyInAnyGroup(const KeyLayout* layout, unsigned linuxCode, const std::set<unsigned>& held) {
    const KeyEffect first = classifyKey(layout, linuxCode, held, 0);
    const std::uint32_t groups = layout ? layout->groups() : 1;
    // For "de,us", Shift+8 is ( in group 0 and * in group 1, openingMark against printable, so the
    // answer is otherKey. A key typing different letters in the two groups is printable in both
    // and stays printable.
    for (std::uint32_t group = 1; group < groups; ++group)
        if (classifyKey(layout, linuxCode, held, group) != first)
            return KeyEffect::otherKey;
    return first;
}

KeyEffect classifyButton(unsigned code) {
    return code == BTN_MIDDLE ? KeyEffect::paste : KeyEffect::none;
}

bool FlagTracker::press(int source, unsigned linuxCode) {
    // A code already in the set is not inserted again, so a repeated press reports no change.
    return held_[source].insert(linuxCode).second;
}

bool FlagTracker::release(int source, unsigned linuxCode) {
    bool erased = false;
    for (const int from : {source, unattributed}) {
        const auto found = held_.find(from);
        if (found == held_.end())
            continue;
        // The erase stands before the || so that it runs for both sources even when the first
        // already had the key. Other sources are left alone: if two keyboards hold Left Ctrl,
        // releasing one keeps the flag set.
        erased = found->second.erase(linuxCode) != 0 || erased;
        if (found->second.empty())
            held_.erase(found);
    }
    return erased;
}

std::set<unsigned> FlagTracker::heldKeys() const {
    std::set<unsigned> keys;
    for (const auto& [source, codes] : held_)
        keys.insert(codes.begin(), codes.end());
    return keys;
}

std::uint64_t FlagTracker::flags() const {
    std::uint64_t flags = 0;
    for (const auto& [source, codes] : held_)
        for (const unsigned code : codes)
            flags |= modifierFlag(code);
    return flags;
}

namespace {

bool isScrollAxis(unsigned code) {
    switch (code) {
    case REL_WHEEL:
    case REL_HWHEEL:
    case REL_WHEEL_HI_RES:
    case REL_HWHEEL_HI_RES:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Event> EvdevTranslator::translate(const input_event& input) {
    Event event;
    if (input.type == EV_REL) {
        if (!isScrollAxis(input.code) || input.value == 0)
            return std::nullopt;
        event.kind = EventKind::scrollWheel;
        event.flags = tracker_.flags();
        return event;
    }
    if (input.type != EV_KEY)
        return std::nullopt;
    const unsigned code = input.code;
    // Modifiers are the only keys the tracker records. The flags are read after the update, so
    // pressing Left Shift alone reports flagShift and releasing it reports 0; Caps Lock gives an
    // event too, with the flags unchanged.
    if (isModifierKey(code)) {
        // Auto-repeat of a held modifier changes nothing.
        const bool changed = input.value == 1   ? tracker_.press(source_, code)
                             : input.value == 0 ? tracker_.release(source_, code)
                                                : false;
        if (!changed)
            return std::nullopt;
        event.kind = EventKind::flagsChanged;
        event.keyCode = portKeyCode(code);
        event.flags = tracker_.flags();
        return event;
    }
    // Button codes sit between two ranges of keyboard codes, so they must be sorted out before the
    // key handling below, which would report them as keyDown.
    if (code >= BTN_MISC && code < KEY_OK) {
        // Mouse buttons only: touch, stylus and joystick buttons are not clicks.
        if (input.value != 1)
            return std::nullopt;
        if (code == BTN_LEFT)
            event.kind = EventKind::leftMouseDown;
        else if (code == BTN_RIGHT)
            event.kind = EventKind::rightMouseDown;
        else if (code >= BTN_MIDDLE && code <= BTN_TASK)
            event.kind = EventKind::otherMouseDown;
        else
            return std::nullopt;
        event.flags = tracker_.flags();
        event.keyEffect = classifyButton(code);
        return event;
    }
    // Key up of an ordinary key is no event the monitor listens to; a repeat is a key down.
    if (input.value != 1 && input.value != 2)
        return std::nullopt;
    event.kind = EventKind::keyDown;
    event.keyCode = portKeyCode(code);
    event.flags = tracker_.flags();
    // Which of the desktop's layouts is active is the compositor's to know, not ours.
    event.keyEffect = classifyKeyInAnyGroup(layout_.get(), code, tracker_.heldKeys());
    return event;
}

} // namespace tolvane::keymonitor
