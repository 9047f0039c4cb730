#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ModifierShortcut.h"
#include "app/Readiness.h"
#include "base/Clock.h"
#include "platform/Capability.h"
#include "platform/KeyMonitorPort.h"
#include "platform/PasteRoutePolicy.h"

namespace tolvane {

class AppModel;

// Dictation entry from the shortcut lanes: the monitor's set-up, the presses it reports and
// whether a press may start a dictation: AppModel::shortcuts(). The lanes' state lives in
// the model; this is the face the shell, the pill and Settings use.
class AppShortcuts final {
public:
    explicit AppShortcuts(AppModel& model) : model_(model) {}
    AppShortcuts(const AppShortcuts&) = delete;
    AppShortcuts& operator=(const AppShortcuts&) = delete;

    void configureShortcutMonitor();
    void handleShortcutPressed(ShortcutLane lane, ContinuousInstant instant);
    void handleUserInput(std::optional<std::int32_t> processIdentifier,
                         keymonitor::KeyEffect keyEffect = keymonitor::KeyEffect::none,
                         UserInput input = UserInput::key);
    bool isSetupComplete() const;
    bool canStartDictation() const;
    // Whether Tolvane is ready to dictate, or the first thing in the way and its remedy: the
    // one answer the sidebar, the menu and the Dictation card show.
    Readiness readiness() const;
    // The secure input probe's answer if it has one at once, else the last one it gave.
    bool secureInputActiveNow() const;
    // Whether the monitor can deliver the shortcut here, and why not.
    Capability shortcutAvailability(ModifierShortcut shortcut) const;
    // Whether any key can be read in this session, and what the user can do if not.
    Capability keyboardAccess() const;
    // Why the lane listens to no key in this copy whatever the user chose; none when it works.
    std::optional<std::string> laneOffReason(ShortcutLane lane) const;
    // Right Alt is the layout's AltGr here, so holding it is also everyday typing.
    bool rightAltTypesCharacters() const;

private:
    AppModel& model_;
};

} // namespace tolvane
