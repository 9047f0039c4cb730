#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/KeyTranslation.h"

namespace tolvane::keymonitor {

// The keyboard layout the user chose in the desktop's own settings, as XKB rule names, for the
// keys read without X11: a Wayland compositor tells its layout only to the windows it sends keys
// to. Each reader takes the desktop's own words and gives nothing where they name no layout.

// KDE Plasma's kxkbrc: [Layout] LayoutList, VariantList and Model, and Options where
// ResetOldOptions is set, as KWin reads them.
std::optional<KeyLayout::Names> layoutFromKxkbrc(std::string_view text);

// GNOME's org.gnome.desktop.input-sources `sources` ("[('xkb', 'de+nodeadkeys'), ('xkb', 'us')]")
// and `xkb-options` ("['compose:ralt']") as gsettings prints them. An input method's source
// ('ibus', ...) names no layout and is passed over.
std::optional<KeyLayout::Names> layoutFromGnomeSources(std::string_view sources, std::string_view options);

// sway's inputs as its IPC lists them (GET_INPUTS): each keyboard's layouts by their descriptions
// ("German"), found by those in the XKB registry (evdev.xml) for their names. The first keyboard
// that is not a program's virtual keyboard speaks for the seat; a description the registry does
// not hold gives nothing.
std::optional<KeyLayout::Names> layoutFromSwayInputs(std::string_view inputsJson, std::string_view registryXml);

struct DesktopLayout {
    KeyLayout::Names names;
    // Where it was read, for the log.
    std::string source;
};
// The session desktop's layout: KDE's kxkbrc under $XDG_CONFIG_HOME, GNOME's settings, sway's
// IPC ($SWAYSOCK). Nothing when XKB_DEFAULT_LAYOUT is set, which wins as xkbcommon reads it, or
// when the desktop's layout cannot be read: xkbcommon's defaults then serve.
std::optional<DesktopLayout> readDesktopKeyboardLayout();

} // namespace tolvane::keymonitor
