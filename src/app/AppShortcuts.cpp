/*
 * Hands shortcut events and most questions about the lanes to AppModel or its shortcut monitor,
 * and holds no state but the reference to the model. The exception is readiness, which gathers
 * facts from permissions, the speech model and the shortcut, then lets the free function of the
 * same name turn them into one answer. It gathers them in stages and stops early when set-up is
 * incomplete.
 */
#include "app/AppShortcuts.h"

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/PermissionCenter.h"

namespace tolvane {

void AppShortcuts::configureShortcutMonitor() {
    model_.configureShortcutMonitor();
}

void AppShortcuts::handleShortcutPressed(ShortcutLane lane, ContinuousInstant instant) {
    model_.handleShortcutPressed(lane, instant);
}

void AppShortcuts::handleUserInput(std::optional<std::int32_t> processIdentifier,
                                   keymonitor::KeyEffect keyEffect, UserInput input) {
    model_.handleUserInput(processIdentifier, keyEffect, input);
}

bool AppShortcuts::isSetupComplete() const {
    return model_.isSetupComplete();
}

bool AppShortcuts::canStartDictation() const {
    return model_.canStartDictation();
}

Readiness AppShortcuts::readiness() const {
    const PermissionCenter& permissions = model_.permissions();
    ReadinessFacts facts;
    // The list order decides which remedy is shown first: with microphone and input monitoring
    // both missing, only the microphone's reason is kept.
    for (const PermissionKind kind :
         {PermissionKind::microphone, PermissionKind::accessibility, PermissionKind::inputMonitoring}) {
        if (permissions.state(kind) != PermissionState::granted) {
            facts.missingSetup = permissions.reason(kind);
            break;
        }
    }
    // Reached with all three permissions granted. Speech recognition matters only while Apple
    // speech is in use, and its availability is asked only once that permission is granted, so one
    // reason at most is set.
    if (!facts.missingSetup && model_.usesAppleSpeech()) {
        if (permissions.speechRecognition() != PermissionState::granted)
            facts.missingSetup = permissions.reason(PermissionKind::speechRecognition);
        else if (!model_.appleSpeechIsAvailable())
            facts.missingSetup =
                std::string("On-device speech is not set up yet. Open Settings to set it up.");
    }
    // Missing set-up settles the answer, so the remaining facts keep their defaults and neither
    // secure input nor the shortcut is queried.
    if (facts.missingSetup)
        return tolvane::readiness(facts);
    facts.secureInputActive = model_.secureInputActiveNow();
    const SpeechModelDescriptor speech = model_.resolvedSpeechModel();
    facts.speechModelName = speech.displayName;
    facts.speechUnreachable = model_.unreachableReason(speech.locality);
    facts.everyday = model_.preferences().shortcut();
    // Asked last: on evdev the answer looks through the input devices.
    if (!facts.secureInputActive && !facts.speechUnreachable && holdsKey(facts.everyday))
        facts.everydayKey = model_.shortcutAvailability(facts.everyday);
    if (const std::optional<SpeechStandIn> standIn = model_.speechStandIn())
        facts.engineNote = standIn->serving ? standIn->reason + ", so " + standIn->serving->displayName +
                                                  " writes your dictations."
                                            : standIn->reason + ". Choose another speech engine in Settings.";
    // The qualifier is needed: inside this member, plain readiness would find the member itself,
    // which takes no facts.
    return tolvane::readiness(facts);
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
