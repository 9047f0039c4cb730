#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The keys of a desktop entry's [Desktop Entry] group that say what an application is called and
// how it looks. Values are well-formed UTF-8 with the format's escapes undone.
struct DesktopEntry {
    std::string type;
    std::string name;
    // Name[xx_YY@mod] by the locale in brackets.
    std::map<std::string, std::string> localizedNames;
    std::string icon;
    std::string startupWMClass;
    std::string exec;
    bool hidden = false;
    // Categories has TerminalEmulator: the program is a terminal, whatever it is called.
    bool terminalEmulator = false;

    bool operator==(const DesktopEntry&) const = default;

    // The name for a POSIX locale ("de_DE.UTF-8@euro"): lang_COUNTRY@MODIFIER, lang_COUNTRY,
    // lang@MODIFIER, lang, then the plain Name.
    std::string localizedName(std::string_view locale) const;

    // The file name of the program Exec starts ("mousepad" for "env A=1 /usr/bin/mousepad %U"),
    // the name its windows usually carry as their class; empty when there is none.
    std::string programName() const;
};

// Reads any bytes as a desktop entry: lines that are not a group header, a comment or a
// key=value pair are skipped, invalid UTF-8 is repaired. None when there is no
// [Desktop Entry] group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view bytes);

// The most of a file read as an entry; a longer file is cut at its last whole line within it.
inline constexpr std::size_t desktopEntryReadLimit = 64 * 1024;

} // namespace tolvane
