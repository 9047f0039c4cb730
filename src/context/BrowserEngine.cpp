#include "context/BrowserEngine.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <string_view>

namespace tolvane {

namespace {

// The helpers every build of the engine starts, sandboxed or not.
constexpr std::string_view kHelperTypes[] = {"--type=zygote", "--type=renderer", "--type=gpu-process",
                                                       "--type=utility"};

// Window classes and executables of the common builds, lower case.
constexpr std::string_view kKnownNames[] = {
    "chromium",       "chromium-browser", "chrome",   "google-chrome", "google-chrome-stable", "brave",
    "brave-browser",  "microsoft-edge",   "msedge",   "vivaldi",       "vivaldi-stable",       "opera",
    "electron",       "code",             "code-oss", "codium",        "vscodium",             "slack",
    "discord",        "signal",           "signal-desktop", "obsidian",
};

// Terminals that paste the clipboard with Ctrl+Shift+V, for those whose desktop entry is not found
// or does not say so: GNOME Terminal and the other VTE ones, Konsole, kitty, Alacritty, foot,
// WezTerm, and weston-terminal, which has no entry at all. xterm is not among them: it pastes
// only the primary selection, so its takes wait on the clipboard for the user.
constexpr std::string_view kTerminalNames[] = {
    "xfce4-terminal", "gnome-terminal", "gnome-terminal-server", "kgx",        "ptyxis",   "tilix",
    "terminator",     "mate-terminal",  "lxterminal",            "guake",      "konsole",  "kitty",
    "alacritty",      "foot",           "footclient",            "wezterm",    "wezterm-gui",
    "org.wezfurlong.wezterm", "weston-terminal",
};

// Terminals whose keys paste only the PRIMARY selection, never the clipboard.
constexpr std::string_view kPrimaryOnlyTerminalNames[] = {"xterm", "uxterm"};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <std::size_t N>
bool listed(const std::string_view (&names)[N], const std::optional<std::string>& name) {
    return name && std::ranges::find(names, lowered(*name)) != std::end(names);
}

} // namespace

bool runsBrowserEngine(const ProcessPortrait& portrait) {
    for (const auto& arguments : portrait.helperArguments)
        for (const auto& argument : arguments)
            if (std::ranges::find(kHelperTypes, argument) != std::end(kHelperTypes))
                return true;
    return listed(kKnownNames, portrait.windowClass) || listed(kKnownNames, portrait.executable);
}

bool runsTerminal(const ProcessPortrait& portrait, std::optional<bool> entryNamesTerminal) {
    // xterm's entry calls it a terminal emulator too; its keys keep their own road.
    if (pastesPrimaryOnly(portrait))
        return false;
    return entryNamesTerminal.value_or(false) || listed(kTerminalNames, portrait.windowClass) ||
           listed(kTerminalNames, portrait.executable);
}

bool pastesPrimaryOnly(const ProcessPortrait& portrait) {
    return listed(kPrimaryOnlyTerminalNames, portrait.windowClass) ||
           listed(kPrimaryOnlyTerminalNames, portrait.executable);
}

} // namespace tolvane
