#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/ModifierShortcut.h"
#include "base/Clock.h"
#include "base/Error.h"
#include "platform/Capability.h"
#include "platform/KeyMonitorPort.h"
#include "platform/PasteRoutePolicy.h"

namespace tolvane {

// Two lanes given the same key.
class ShortcutConfigurationError final : public Error {
public:
    enum class Case { duplicateShortcut };
    ShortcutConfigurationError() : Error("Everyday, Ultra, and Edit selection need different shortcuts.") {}
    Case kind() const { return Case::duplicateShortcut; }
};

// Turns the three hold-to-talk modifiers into press, release and cancel of the dictation
// lanes, and reports the user's input in other applications. A lane starts when its
// modifier goes down alone; at most one lane is held at a time. Ending a lane any other way
// than letting its key go leaves that key awaited, so a modifier still down cannot start a
// second dictation before it has been released. Main thread only; callbacks run
// synchronously from the event handling, each as the last step of it.
class ModifierShortcutMonitor {
public:
    using Lane = ShortcutLane;
    using Shortcut = ModifierShortcut;

    static constexpr std::string_view restartNotice =
        "The shortcut monitor restarted after the system disabled it.";

    // `secureInputActive` answers whether secure keyboard entry refuses dictation right now.
    explicit ModifierShortcutMonitor(
        std::shared_ptr<KeyMonitorPort> port, std::function<bool()> secureInputActive = {},
        std::shared_ptr<ContinuousClockSource> clock = ContinuousClockSource::system());
    ~ModifierShortcutMonitor();
    ModifierShortcutMonitor(const ModifierShortcutMonitor&) = delete;
    ModifierShortcutMonitor& operator=(const ModifierShortcutMonitor&) = delete;

    std::function<void(Lane, ContinuousInstant)> onPressed;
    // The lane's own key went up (or the monitor had to end the lane: stop, wake, a lost
    // device): the take is the user's and finishes.
    std::function<void(Lane)> onReleased;
    // Escape ended the lane.
    std::function<void(Lane)> onCancel;
    // Another key, a click or an extra modifier ended the lane: on a PC keyboard that is
    // usually a shortcut (Ctrl+C, Ctrl+click, AltGr+letter), or the user's hands going
    // elsewhere in the middle of a dictation.
    std::function<void(Lane)> onChord;
    std::function<void()> onSystemWillSleep;
    std::function<void()> onSystemDidWake;
    std::function<void(const std::string&)> onUnavailable;
    // The process the input went to (absent where the session cannot name the window it went
    // to), what it may have done to the text there, and what kind of input it was. Never our
    // own keystrokes.
    std::function<void(std::optional<std::int32_t>, keymonitor::KeyEffect, UserInput)> onUserInput;

    // Lanes given `off` listen to no key. Throws ShortcutConfigurationError for two lanes on
    // one key (nothing changes), and
    // WendralError permissionDenied("Input Monitoring") when the input cannot be watched.
    void start(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit);
    // Ends a held lane with onReleased; idempotent.
    void stop();

    // The machine's sleep and wake, forwarded by the owner from the session's sleep monitor;
    // ignored while stopped.
    void systemWillSleep();
    void systemDidWake();

    bool isRunning() const { return running_; }
    // Running with these keys already: starting again would forget a press still on its way
    // (its key then counts as held before watching began).
    bool listensTo(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit) const;
    std::optional<Lane> activeLane() const { return activeLane_; }
    std::optional<Shortcut> awaitingShortcutRelease() const { return awaiting_; }
    const std::map<Lane, Shortcut>& shortcuts() const { return shortcuts_; }
    // Whether this session can deliver the shortcut's key at all, with the reason if not.
    // A lane that is off needs no key and is always available.
    Capability availability(Shortcut shortcut) const;
    // Whether any key can be read here at all, and what the user can do if not.
    Capability keyboardAccess() const;
    // Right Alt is the layout's AltGr, so holding it is everyday typing.
    bool rightAltTypesCharacters() const;
    // False when events name no target process: input epochs are then not watched.
    bool reportsTargetProcesses() const;

private:
    void handle(const keymonitor::Event& event);
    void handleFlagsChanged(const keymonitor::Event& event, ContinuousInstant now);
    std::optional<Shortcut> shortcutOf(Lane lane) const;
    // Each lane that listens with its key; nullopt for two lanes on one key.
    static std::optional<std::map<Lane, Shortcut>> lanesFor(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit);
    enum class LaneEnd { released, cancelled, chord };
    void endLane(LaneEnd how);

    std::shared_ptr<KeyMonitorPort> port_;
    std::function<bool()> secureInputActive_;
    std::shared_ptr<ContinuousClockSource> clock_;
    bool running_ = false;
    std::optional<Lane> activeLane_;
    std::optional<Shortcut> awaiting_;
    std::map<Lane, Shortcut> shortcuts_{{Lane::everyday, Shortcut::function},
                                        {Lane::ultra, Shortcut::control},
                                        {Lane::voiceEdit, Shortcut::rightOption}};
};

} // namespace tolvane
