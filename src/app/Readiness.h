#pragma once

#include <optional>
#include <string>

#include "app/ModifierShortcut.h"
#include "platform/Capability.h"

namespace tolvane {

// Whether a press of the everyday key would dictate, answered once for every place that
// says so (the sidebar, the menu, the Dictation card): ready, or the first thing in the way
// with what the user can do about it. A take under way is not in the way: it ends by itself.
struct Readiness {
    enum class Problem { none, setup, secureInput, speechUnreachable, everydayOff, keyUnavailable };
    Problem problem = Problem::none;
    // Short enough for the sidebar's row; empty when ready.
    std::string title;
    // The one sentence that says what to do; empty when ready.
    std::string remedy;
    // When ready: what the user should still know of the next take (another engine than the
    // chosen one writes it, and why); empty when nothing.
    std::string note;

    bool ready() const { return problem == Problem::none; }
    bool operator==(const Readiness&) const = default;
};

// What readiness is decided from, read from the model in one place (AppShortcuts::readiness).
struct ReadinessFacts {
    // Why a required permission (microphone, accessibility, keyboard) is missing, or why the
    // chosen on-device speech engine cannot run yet; none when nothing is missing.
    std::optional<std::string> missingSetup;
    bool secureInputActive = false;
    std::string speechModelName;
    // Why the chosen speech engine can never connect from this copy.
    std::optional<std::string> speechUnreachable;
    ModifierShortcut everyday = ModifierShortcut::function;
    // Whether the monitor can deliver the everyday key here.
    Capability everydayKey;
    // The sentence naming the engine that writes the takes in place of the chosen one.
    std::optional<std::string> engineNote;
};

Readiness readiness(const ReadinessFacts& facts);

} // namespace tolvane
