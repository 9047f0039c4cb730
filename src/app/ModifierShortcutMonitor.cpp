/*
 * Runs a small state machine over keyboard and mouse events: activeLane_ is the lane being held,
 * and awaiting_ is a key that must come up before a new press counts. start() checks the keys,
 * seeds awaiting_ from the modifiers already down and hands the port a handler that calls
 * handle(). From there modifier changes go to handleFlagsChanged(), and other input may end the
 * held lane. Lane state is settled before the callback that reports it, because that callback may
 * stop or restart the monitor.
 */
#include "app/ModifierShortcutMonitor.h"

#include <set>

#include "model/WendralError.h"

namespace tolvane {

using namespace keymonitor;

namespace {

constexpr std::uint64_t consideredFlags = flagShift | flagControl | flagOption | flagCommand | flagFunction;
constexpr ShortcutLane laneOrder[] = {ShortcutLane::everyday, ShortcutLane::ultra, ShortcutLane::voiceEdit};

// The key code is needed as well as the flag, since both Ctrl keys share flagControl. Right Ctrl
// pressed with Shift down carries flagControl | flagShift, which differs from flagControl alone,
// so it does not match.
bool isHeldAlone(ModifierShortcut shortcut, const Event& event) {
    const ShortcutKey key = keyOf(shortcut);
    return event.keyCode == key.keyCode && (event.flags & consideredFlags) == key.ownFlag;
}

UserInput kindOf(const Event& event) {
    // Tested before the event kind, so a paste made with a key counts as a paste and not as a key.
    if (event.keyEffect == KeyEffect::paste)
        return UserInput::paste;
    switch (event.kind) {
    case EventKind::keyDown:
        return UserInput::key;
    case EventKind::scrollWheel:
        return UserInput::wheel;
    case EventKind::flagsChanged:
        return UserInput::modifier;
    default:
        return UserInput::click;
    }
}

// A callback may reassign or clear itself (or the owner's other fields) while it runs.
template <class F, class... Args> void call(const F& callback, Args&&... args) {
    if (callback) {
        F copy = callback;
        copy(std::forward<Args>(args)...);
    }
}

} // namespace

ModifierShortcutMonitor::ModifierShortcutMonitor(std::shared_ptr<KeyMonitorPort> port,
                                                 std::function<bool()> secureInputActive,
                                                 std::shared_ptr<ContinuousClockSource> clock)
    : port_(std::move(port)), secureInputActive_(std::move(secureInputActive)), clock_(std::move(clock)) {}

// Goes to the port directly instead of through stop(), so no onReleased reaches an owner that is
// being torn down. The port's handler captures this and must not outlive it.
ModifierShortcutMonitor::~ModifierShortcutMonitor() {
    if (running_)
        port_->stop();
}

std::optional<std::map<ModifierShortcutMonitor::Lane, ModifierShortcutMonitor::Shortcut>>
ModifierShortcutMonitor::lanesFor(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit) {
    // A lane that is off listens to no key; the others must each have their own.
    std::map<Lane, Shortcut> lanes;
    std::set<Shortcut> keys;
    for (const auto& [lane, shortcut] : {std::pair{Lane::everyday, everyday}, std::pair{Lane::ultra, ultra},
                                         std::pair{Lane::voiceEdit, voiceEdit}}) {
        if (!holdsKey(shortcut))
            continue;
        // The set refuses a key it already holds: function for both everyday and ultra gives
        // nullopt, while two lanes that are off were skipped above and never clash.
        if (!keys.insert(shortcut).second)
            return std::nullopt;
        lanes[lane] = shortcut;
    }
    return lanes;
}

bool ModifierShortcutMonitor::listensTo(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit) const {
    return running_ && lanesFor(everyday, ultra, voiceEdit) == shortcuts_;
}

void ModifierShortcutMonitor::start(Shortcut everyday, Shortcut ultra, Shortcut voiceEdit) {
    stop();
    std::optional<std::map<Lane, Shortcut>> lanes = lanesFor(everyday, ultra, voiceEdit);
    if (!lanes)
        throw ShortcutConfigurationError();
    shortcuts_ = std::move(*lanes);
    // A modifier already down when watching begins must be let go before it counts.
    const std::uint64_t held = port_->currentFlags();
    awaiting_.reset();
    // Only the first match in laneOrder is awaited. With the default lanes and Left Ctrl down,
    // that is everyday's function key, because the test is on the shared flagControl; the wait
    // still ends properly, as it also looks only at that flag.
    for (const Lane lane : laneOrder) {
        const auto shortcut = shortcutOf(lane);
        if (shortcut && (held & keyOf(*shortcut).ownFlag)) {
            awaiting_ = *shortcut;
            break;
        }
    }
    if (!port_->start([this](const Event& event) { handle(event); }))
        throw WendralError::permissionDenied("Keyboard access");
    // Set only once the port has accepted the handler; handle() drops events while this is false.
    running_ = true;
}

void ModifierShortcutMonitor::stop() {
    const auto lane = activeLane_;
    activeLane_.reset();
    port_->stop();
    running_ = false;
    awaiting_.reset();
    // Last, so an owner that reconfigures from the callback finds the monitor stopped.
    if (lane)
        call(onReleased, *lane);
}

void ModifierShortcutMonitor::systemWillSleep() {
    if (!running_)
        return;
    // The owner ends the dictation itself from the sleep callback; no lane callback.
    if (activeLane_) {
        awaiting_ = shortcutOf(*activeLane_);
        activeLane_.reset();
    }
    call(onSystemWillSleep);
}

void ModifierShortcutMonitor::systemDidWake() {
    if (!running_)
        return;
    // Sleep clears a held lane, so one found here was not ended by a sleep notice and is finished
    // now as a release.
    if (activeLane_) {
        const Lane lane = *activeLane_;
        awaiting_ = shortcutOf(lane);
        activeLane_.reset();
        call(onReleased, lane);
        // onReleased may have stopped the monitor; the port is then left alone and no wake is
        // reported.
        if (!running_)
            return;
    }
    port_->reenable();
    call(onSystemDidWake);
}

Capability ModifierShortcutMonitor::availability(Shortcut shortcut) const {
    if (!holdsKey(shortcut))
        return Capability::yes();
    return port_->deliverable(keyOf(shortcut).keyCode);
}

Capability ModifierShortcutMonitor::keyboardAccess() const {
    return port_->probe();
}

bool ModifierShortcutMonitor::rightAltTypesCharacters() const {
    return port_->rightAltTypesCharacters();
}

bool ModifierShortcutMonitor::reportsTargetProcesses() const {
    return port_->reportsTargetProcesses();
}

std::optional<ModifierShortcut> ModifierShortcutMonitor::shortcutOf(Lane lane) const {
    const auto found = shortcuts_.find(lane);
    if (found == shortcuts_.end())
        return std::nullopt;
    return found->second;
}

void ModifierShortcutMonitor::endLane(LaneEnd how) {
    if (!activeLane_)
        return;
    const Lane lane = *activeLane_;
    // Settled before the callback, so that a start() or stop() made inside it is not overwritten
    // afterwards.
    awaiting_ = shortcutOf(lane);
    activeLane_.reset();
    switch (how) {
    case LaneEnd::released:
        call(onReleased, lane);
        return;
    case LaneEnd::cancelled:
        call(onCancel, lane);
        return;
    case LaneEnd::chord:
        call(onChord, lane);
        return;
    }
}

void ModifierShortcutMonitor::handle(const Event& event) {
    if (!running_)
        return;
    // Read before the secure input check, so onPressed carries the time at which handling began.
    const ContinuousInstant now = clock_->now();
    // Our own paste's Control would otherwise read as a press of "Hold Control".
    if (event.own)
        return;
    switch (event.kind) {
    case EventKind::tapDisabled: {
        port_->reenable();
        const bool held = activeLane_.has_value();
        // The key's release may go unseen while events are cut off, so the lane ends here instead
        // of staying held.
        if (held) {
            const Lane lane = *activeLane_;
            awaiting_ = shortcutOf(lane);
            activeLane_.reset();
            call(onReleased, lane);
        }
        // A device that simply went away while nothing was held is no news for the user.
        if (held || event.cause == DisableCause::readError)
            call(onUnavailable, std::string(restartNotice));
        return;
    }
    case EventKind::leftMouseDown:
    case EventKind::rightMouseDown:
    case EventKind::keyDown:
    case EventKind::scrollWheel:
    case EventKind::otherMouseDown:
        // A key or a click with a lane's key held is a chord the window gets (Ctrl+End,
        // Ctrl+U): its program saw the user's input all the same. Only a scroll keeps the lane,
        // and is no input while it does.
        if (!activeLane_ || event.kind != EventKind::scrollWheel) {
            call(onUserInput, event.targetProcess, event.keyEffect, kindOf(event));
            if (!running_)
                return;
        }
        if (event.kind == EventKind::scrollWheel)
            return;
        // With Right Ctrl held, Escape ends the lane through onCancel, and a letter or a click
        // through onChord. With no lane held, endLane() returns at once.
        endLane(event.kind == EventKind::keyDown && event.keyCode == keyEscape ? LaneEnd::cancelled
                                                                               : LaneEnd::chord);
        return;
    case EventKind::flagsChanged:
        handleFlagsChanged(event, now);
        return;
    }
}

void ModifierShortcutMonitor::handleFlagsChanged(const Event& event, ContinuousInstant now) {
    if (activeLane_) {
        const auto shortcut = shortcutOf(*activeLane_);
        if (shortcut) {
            const ShortcutKey key = keyOf(*shortcut);
            // The lane's key changing again is its release; its flag being clear on another key's
            // event means the release was missed. With Right Ctrl held, Shift going down meets
            // neither test but sets one of otherFlags, so it is a chord. Left Ctrl going down sets
            // none of them, and the lane goes on.
            if (event.keyCode == key.keyCode || !(event.flags & key.ownFlag)) {
                const Lane lane = *activeLane_;
                activeLane_.reset();
                call(onReleased, lane);
            } else if (event.flags & key.otherFlags) {
                endLane(LaneEnd::chord);
            }
            return;
        }
    }
    if (awaiting_) {
        if (event.flags & keyOf(*awaiting_).ownFlag)
            return;
        // No return here: the event that shows the awaited flag clear may itself be a press of
        // another lane's key.
        awaiting_.reset();
    }
    std::optional<Lane> pressed;
    for (const Lane lane : laneOrder) {
        const auto shortcut = shortcutOf(lane);
        if (shortcut && isHeldAlone(*shortcut, event)) {
            pressed = lane;
            break;
        }
    }
    if (!pressed)
        return;
    // Asked only at the press. A refusal leaves activeLane_ empty, so the later release of the key
    // reports nothing.
    if (secureInputActive_ && secureInputActive_()) {
        call(onUnavailable, WendralError::secureInput().userMessage());
        return;
    }
    // Set first, so activeLane() already answers inside onPressed. The callback gets the local
    // copy, which stays valid if it ends the lane.
    activeLane_ = pressed;
    call(onPressed, *pressed, now);
}

} // namespace tolvane
