#pragma once

#include <optional>
#include <string>

namespace tolvane {

// What the desktop says about an installed application.
struct ApplicationEntry {
    std::string name;
    // An icon of the desktop's icon theme ("org.gnome.TextEditor") or an absolute file path; empty
    // when the application names none. Turning it into pixels is the user interface's business.
    std::string icon;
    // Its entry's Categories name it a terminal emulator.
    bool terminalEmulator = false;

    bool operator==(const ApplicationEntry&) const = default;
};

// The installed applications, looked up by the identifier a dictation recorded for its target.
// Identifiers come from other programs: they are only ever compared, never made into a path.
class ApplicationDirectory {
public:
    virtual ~ApplicationDirectory() = default;

    // None when nothing installed answers to `identifier`.
    virtual std::optional<ApplicationEntry> find(const std::string& identifier) = 0;
};

} // namespace tolvane
