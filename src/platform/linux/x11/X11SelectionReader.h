#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt headers refuse to follow.
#include "platform/PasteRoutePolicy.h"
#include "platform/PasteboardPort.h"

#include <X11/Xlib.h>

namespace tolvane {

// Another client's selection, read on a connection of its own: the clipboard's own thread goes
// on serving readers and the program's requests however slow the owner is. Every wait comes out
// of one budget for the whole copy.
class X11SelectionReader {
public:
    explicit X11SelectionReader(const char* selection = "CLIPBOARD");
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    bool ready() const { return display_ != nullptr && window_ != None; }

    struct Raw {
        Atom type = None;
        int format = 0;
        std::vector<std::uint8_t> bytes;  // format 8
        std::vector<unsigned long> items; // format 32, as Xlib hands them over
    };
    // The owner did not hand its answer over within the budget.
    struct OverBudget {};
    // The owner answered with more than a copy may hold, or unreadably.
    struct Unusable {};
    // One target's answer, or absent when the owner refuses it; throws OverBudget or Unusable.
    std::optional<Raw> fetch(Atom target, const PasteRoutePolicy::CaptureBudget& budget);

    // The whole copy the owner offers, every type taken within `budget`, or absent when it
    // cannot be taken whole (the log says so when the budget ran out). `markedCopy` is the
    // user's copy as we last served it marked as a secret: a program that took it over, mark
    // and all, hands back the user's copy, not a secret.
    std::optional<PasteboardSnapshot>
    readCopy(const PasteRoutePolicy::CaptureBudget& budget,
             const std::map<std::string, std::vector<std::uint8_t>>& markedCopy);
    // What the owner offers as text, when it answers within `budget`.
    std::optional<std::string> readText(const PasteRoutePolicy::CaptureBudget& budget);

private:
    Atom atom(const char* name) const;
    std::string nameOf(Atom atom) const;
    bool waitFor(int type, Atom atom, XEvent& out, const PasteRoutePolicy::CaptureBudget& budget);

    Display* display_ = nullptr;
    Window window_ = None;
    Atom selection_ = None;
    Atom property_ = None;
    // The server went away under the connection.
    std::atomic<bool> lost_{false};
};

} // namespace tolvane
