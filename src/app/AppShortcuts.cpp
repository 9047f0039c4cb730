#include "app/AppShortcuts.h"

#include "app/AppModel.h"
#include "app/ModifierShortcutMonitor.h"

namespace tolvane {

void AppShortcuts::configureShortcutMonitor() {
    model_.configureShortcutMonitor();
}

void AppShortcuts::handleShortcutPressed(ShortcutLane lane, ContinuousInstant instant) {
    model_.handleShortcutPressed(lane, instant);
}

void AppShortcuts::handleUserInput(std::int32_t processIdentifier) {
    model_.handleUserInput(processIdentifier);
}

bool AppShortcuts::isSetupComplete() const {
    return model_.isSetupComplete();
}

bool AppShortcuts::canStartDictation() const {
    return model_.canStartDictation();
}

bool AppShortcuts::secureInputActiveNow() const {
    return model_.secureInputActiveNow();
}

Capability AppShortcuts::shortcutAvailability(ModifierShortcut shortcut) const {
    return model_.shortcutAvailability(shortcut);
}

Capability AppShortcuts::keyboardAccess() const {
    return model_.shortcutMonitor().keyboardAccess();
}

std::optional<std::string> AppShortcuts::laneOffReason(ShortcutLane lane) const {
    return model_.laneOffReason(lane);
}

bool AppShortcuts::rightAltTypesCharacters() const {
    return model_.shortcutMonitor().rightAltTypesCharacters();
}

} // namespace tolvane
