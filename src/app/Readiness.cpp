#include "app/Readiness.h"

namespace tolvane {

namespace {
Readiness problem(Readiness::Problem kind, std::string title, std::string remedy) {
    return Readiness{kind, std::move(title), std::move(remedy), {}};
}
} // namespace

Readiness readiness(const ReadinessFacts& facts) {
    using Problem = Readiness::Problem;
    // In the order the user can mend them: a later answer may depend on an earlier one (the
    // key cannot be read before the keyboard may be).
    if (facts.missingSetup)
        return problem(Problem::setup, "Finish setup",
                       facts.missingSetup->empty() ? "Allow what Tolvane asks for in Settings."
                                                   : *facts.missingSetup);
    if (facts.secureInputActive)
        return problem(Problem::secureInput, "Secure input active",
                       "A password field has the keyboard. Dictation starts again once you leave it.");
    if (facts.speechUnreachable)
        return problem(Problem::speechUnreachable, "Speech cannot connect",
                       facts.speechModelName + " is " + *facts.speechUnreachable +
                           ". Choose an on-device speech engine under Speech in the Tolvane menu.");
    if (!holdsKey(facts.everyday))
        return problem(Problem::everydayOff, "Everyday shortcut is off", "Choose a key for it in Settings");
    if (!facts.everydayKey.available)
        return problem(Problem::keyUnavailable, "Shortcut unavailable", facts.everydayKey.reason);
    Readiness ready;
    ready.note = facts.engineNote.value_or(std::string());
    return ready;
}

} // namespace tolvane
