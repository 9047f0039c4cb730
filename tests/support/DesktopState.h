#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tolvane::testing {

// The shared desktop of the desktop tests, as one test must leave it for the next: no key held
// down, no input device of an earlier test left behind, and no client holding the keyboard or
// the pointer. A window manager's Alt+Tab switcher holds the keyboard until it sees Alt go up,
// and one that missed the release on a loaded machine would turn down every later focus change.
// Xlib stays out of this header, as in XTestUser.h.
// What DesktopState::restore() found left behind and undid. Converts to true when the desktop
// is usable again (nothing still holds the keyboard or the pointer).
struct DesktopUndone {
    // Keys the core keyboard still reported down; a test's own user is a device of its own, so
    // these were pressed by someone else (the program's typing, an earlier test's crash).
    std::vector<std::string> keysReleased;
    // Input devices an earlier test left.
    int devicesRemoved = 0;
    // A switcher or prompt that held the keyboard or pointer and had to be closed with Escape.
    bool grabEnded = false;
    // One that still holds it after the limit.
    bool stillGrabbed = false;

    explicit operator bool() const { return !stillGrabbed; }
    bool nothing() const {
        return keysReleased.empty() && devicesRemoved == 0 && !grabEnded && !stillGrabbed;
    }
    std::string describe() const;
};

class DesktopState {
public:
    // Whether some client holds the keyboard or the pointer now (a grab of our own is refused).
    static bool grabbed();
    // Closes a switcher or prompt left holding the keyboard or pointer with Escape, as a user
    // would, once a moment's patience has not ended it; false when something still holds it
    // after `limit`. Safe in the middle of a test: the test's own user keeps its keys.
    static bool endGrabs(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Between tests, with no XTestUser alive: also removes the input devices earlier tests left
    // (their keys go up with them) and lets go of every key the core keyboard still reports down;
    // says what it had to undo.
    static DesktopUndone restore(std::chrono::milliseconds limit = std::chrono::seconds(20));
};

// Restores the desktop when it goes out of scope, however the test in between ended.
class DesktopRestorer {
public:
    DesktopRestorer() = default;
    ~DesktopRestorer() { DesktopState::restore(); }
    DesktopRestorer(const DesktopRestorer&) = delete;
    DesktopRestorer& operator=(const DesktopRestorer&) = delete;
};

} // namespace tolvane::testing
