/*
 * Turns the text of a desktop entry into a DesktopEntry and answers two questions about it.
 * parseDesktopEntry() repairs the UTF-8, walks it line by line and stores the known keys of one
 * group, trimmed and unescaped. From those stored values, programName() picks the program out of
 * the Exec line and localizedName() finds the best name for a locale.
 */
#include "platform/linux/desktop/DesktopEntry.h"

#include "base/Text.h"

namespace tolvane {

namespace {

// Carriage returns count as blanks, so CRLF files parse like LF ones. The result is a view into
// the caller's text and must not outlive it.
std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a string value: \s \n \t \r \\ (an unknown escape keeps its backslash).
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

} // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view bytes) {
    // The views in the loop point into this string, so it has to stay alive and unchanged until
    // parsing ends.
    const std::string text = text::repairedUtf8(bytes);
    DesktopEntry entry;
    bool found = false;
    bool inEntryGroup = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = trimmedBlanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                continue;
            // Only the first [Desktop Entry] counts; a repeated one is ignored like any other group.
            inEntryGroup = !found && line == "[Desktop Entry]";
            found = found || inEntryGroup;
            continue;
        }
        if (!inEntryGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        const std::string_view key = trimmedBlanks(line.substr(0, equals));
        // Trimming comes before unescaping, so a space written as \s at either end survives. Only
        // the first equals sign splits the line: Exec=env A=1 app keeps A=1 in its value.
        const std::string value = unescaped(trimmedBlanks(line.substr(equals + 1)));
        if (key == "Type") {
            entry.type = value;
        } else if (key == "Name") {
            entry.name = value;
        } else if (key.starts_with("Name[") && key.ends_with("]") && key.size() > 6) {
            // Name[de] is 8 characters long, so this takes 2 from offset 5, giving de. The size
            // check keeps out Name[], which has no locale.
            entry.localizedNames.emplace(std::string(key.substr(5, key.size() - 6)), value);
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = value;
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "Categories") {
            // Starting from false lets a repeated key replace the earlier answer. Each piece
            // between semicolons is compared whole, so a longer category that merely contains the
            // word does not match.
            entry.terminalEmulator = false;
            std::string_view categories = value;
            while (!categories.empty()) {
                const auto semicolon = categories.find(';');
                entry.terminalEmulator =
                    entry.terminalEmulator || trimmedBlanks(categories.substr(0, semicolon)) == "TerminalEmulator";
                categories = semicolon == std::string_view::npos ? std::string_view{} : categories.substr(semicolon + 1);
            }
        } else if (key == "Hidden") {
            entry.hidden = value == "true";
        }
    }
    // A group without any known key still gives an entry, with its fields at their defaults.
    if (!found)
        return std::nullopt;
    return entry;
}

// For env LANG=C "/opt/my app/run" %U, the first two words are skipped, the quotes keep the blank
// inside the path, and the part after the last slash gives run. Empty when no word qualifies.
std::string DesktopEntry::programName() const {
    std::string_view rest = exec;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const bool quoted = rest.front() == '"';
        if (quoted)
            rest.remove_prefix(1);
        const auto end = quoted ? rest.find('"') : rest.find_first_of(" \t");
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // "env" and its VAR=value words come before the program.
        if (!quoted && (word == "env" || word.find('=') != std::string_view::npos))
            continue;
        const auto slash = word.find_last_of('/');
        return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
    }
    return {};
}

std::string DesktopEntry::localizedName(std::string_view locale) const {
    std::string_view lang = locale;
    std::string_view modifier;
    // The modifier is cut off before the encoding because it comes last: sr_RS.UTF-8@latin gives
    // latin, then sr_RS, then RS and sr. Cutting at the dot first would lose it.
    if (const auto at = lang.find('@'); at != std::string_view::npos) {
        modifier = lang.substr(at + 1);
        lang = lang.substr(0, at);
    }
    if (const auto dot = lang.find('.'); dot != std::string_view::npos)
        lang = lang.substr(0, dot);
    std::string_view country;
    if (const auto underscore = lang.find('_'); underscore != std::string_view::npos) {
        country = lang.substr(underscore + 1);
        lang = lang.substr(0, underscore);
    }
    // An empty translation counts as missing, so the search goes on to a less specific key.
    const auto has = [&](const std::string& key) -> const std::string* {
        const auto found = localizedNames.find(key);
        return found == localizedNames.end() || found->second.empty() ? nullptr : &found->second;
    };
    if (!lang.empty() && lang != "C" && lang != "POSIX") {
        const std::string l(lang);
        const std::string c = country.empty() ? std::string() : "_" + std::string(country);
        const std::string m = modifier.empty() ? std::string() : "@" + std::string(modifier);
        // From most to least specific; for the locale above: sr_RS@latin, sr_RS, sr@latin, sr.
        // Absent parts are empty strings, so some keys may repeat, which costs only another
        // lookup.
        for (const std::string& key : {l + c + m, l + c, l + m, l})
            if (const std::string* name = has(key))
                return *name;
    }
    return name;
}

} // namespace tolvane
