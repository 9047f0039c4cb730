#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <linux/input.h>

#include "platform/KeyMonitorPort.h"

namespace tolvane::keymonitor {

// The name of the virtual keyboard our own keystroke sender creates through uinput: its
// events are ours, so the evdev monitor never reads that device.
inline constexpr const char* ownVirtualKeyboardName = "Tolvane virtual keyboard";

// The monitor's code for a Linux key code (KEY_*): the few keys its rules name keep their
// codes, every other key is `otherKey`.
std::uint16_t portKeyCode(unsigned linuxCode);
// The flag a Linux key code holds down, 0 when it is no modifier the monitor considers.
std::uint64_t modifierFlag(unsigned linuxCode);
// Caps Lock changes the flags as a modifier does, but none the monitor considers.
inline bool isModifierKey(unsigned linuxCode) {
    return linuxCode == KEY_CAPSLOCK || modifierFlag(linuxCode) != 0;
}

// One keyboard layout as xkbcommon compiles it from its rule names (those an X server publishes
// in _XKB_RULES_NAMES), to tell what a key types there: on a German layout Shift+8 is `(`, where
// a US one types `*`. Immutable once compiled: any thread.
class KeyLayout {
public:
    struct Names {
        std::string rules, model, layout, variant, options;
        bool operator==(const Names&) const = default;
    };
    // Nothing when xkbcommon cannot compile them (its keyboard descriptions are missing). Empty
    // names take xkbcommon's defaults: the XKB_DEFAULT_* variables, else a US layout.
    static std::shared_ptr<const KeyLayout> compile(const Names& names);
    // The names as an X server publishes them: five strings, each ended by a NUL.
    static Names namesFromProperty(std::string_view property);

    ~KeyLayout();
    KeyLayout(const KeyLayout&) = delete;
    KeyLayout& operator=(const KeyLayout&) = delete;

    const Names& names() const { return names_; }
    // The keysym a Linux key code gives in layout group `group` while the modifier keys in `held`
    // (Linux codes) are down; 0 for none.
    std::uint32_t keysym(unsigned linuxCode, const std::set<unsigned>& held, std::uint32_t group = 0) const;
    // How many layout groups it has (two for "de,us").
    std::uint32_t groups() const;
    // Whether Right Alt is this layout's AltGr: held, it picks characters, and makes no chord.
    bool rightAltTypesCharacters() const { return rightAltTypesCharacters_; }

private:
    struct Keymap;
    KeyLayout(Names names, std::unique_ptr<Keymap> keymap);
    Names names_;
    std::unique_ptr<Keymap> keymap_;
    bool rightAltTypesCharacters_ = false;
};

// What a key press may have done to the text before the caret: the key (a Linux code) is read
// through the layout with the modifier keys held, and its keysym (with the chord those keys
// make) decides. Both monitors name every key here. Without a layout nothing typed can be told,
// and every key is `otherKey`, which adds no space.
KeyEffect classifyKey(const KeyLayout* layout, unsigned linuxCode, const std::set<unsigned>& held,
                      std::uint32_t group = 0);
// Whether a key (a Linux code) pressed with the chord's flags (AltGr taken out) only moves between
// windows: Alt+Tab, Super+Tab (with Shift too), Alt or Super with the key above Tab, Alt+Esc. The
// caret stays where it was in every window, and such a key is `none` to `classifyKey`.
bool switchesWindows(unsigned linuxCode, std::uint64_t chordFlags);
// The same where the active group is not known (keys read without X11, under a desktop whose
// settings name several layouts): the kind every group of the layout agrees on, else `otherKey`,
// a key of unknown meaning, which adds no space.
KeyEffect classifyKeyInAnyGroup(const KeyLayout* layout, unsigned linuxCode, const std::set<unsigned>& held);
// The same for a keysym already resolved, with the chord's flags (AltGr taken out).
KeyEffect classifyKeysym(std::uint32_t keysym, std::uint64_t chordFlags);
// What a mouse button (a Linux BTN_ code) may have done: a middle click pastes the primary
// selection in X11 and Wayland programs alike.
KeyEffect classifyButton(unsigned linuxCode);

// The flag word, tracked from the modifier keys each source holds. A source that goes away
// takes its keys with it, so a keyboard unplugged mid-chord leaves no stuck Control.
class FlagTracker {
public:
    // Whether the held set changed.
    bool press(int source, unsigned linuxCode);
    // Also lets go of a key recorded as held before its source was known.
    bool release(int source, unsigned linuxCode);
    void forget(int source) { held_.erase(source); }
    void clear() { held_.clear(); }
    std::uint64_t flags() const;
    // The modifier keys held, from every source.
    std::set<unsigned> heldKeys() const;

    // Where keys found already down when watching begins are recorded.
    static constexpr int unattributed = -1;

private:
    std::map<int, std::set<unsigned>> held_;
};

// One evdev device's `input_event`s into monitor events. Pure: no file, no clock, no pid.
class EvdevTranslator {
public:
    EvdevTranslator(FlagTracker& tracker, int source, std::shared_ptr<const KeyLayout> layout = nullptr)
        : tracker_(tracker), source_(source), layout_(std::move(layout)) {}
    // At most one monitor event per input event; the rest (sync, misc, motion) give none.
    std::optional<Event> translate(const input_event& event);

private:
    FlagTracker& tracker_;
    int source_;
    std::shared_ptr<const KeyLayout> layout_;
};

} // namespace tolvane::keymonitor
