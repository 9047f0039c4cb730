#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "platform/PermissionState.h"

namespace tolvane {

// One permission as read from the system: its state and, when it is not granted, a sentence
// saying what the user can do about it.
struct PermissionReading {
    PermissionState state = PermissionState::notDetermined;
    std::string reason;

    bool operator==(const PermissionReading&) const = default;
};

struct PermissionReadings {
    PermissionReading microphone;
    PermissionReading accessibility;
    PermissionReading inputMonitoring;
    PermissionReading speechRecognition;

    bool operator==(const PermissionReadings&) const = default;
    const PermissionReading& operator[](PermissionKind kind) const;
};

// Where the program learns whether it may record, read and type into other applications,
// watch the keyboard and recognise speech, and how it asks for each.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;

    // A pure read of the four permissions: no prompt, no recording, nothing that a user would
    // notice (polling never lights a microphone indicator). Callable from any thread.
    virtual PermissionReadings currentStates() = 0;

    // Asks for each where the system can be asked; the caller re-reads the states afterwards.
    virtual QCoro::Task<void> requestMicrophone() = 0;
    virtual void requestAccessibility() = 0;
    virtual void requestInputMonitoring() = 0;
    virtual QCoro::Task<void> requestSpeechRecognition() = 0;
    // Speech was recognised on this computer at the user's own request (a held shortcut with
    // an on-device engine): that use answers the question a request would have asked. True
    // when that changed the answer.
    virtual bool noteSpeechRecognitionUsed() = 0;

    // Opens the desktop's settings where the permission is granted; false when this desktop
    // has no such place or it could not be opened.
    virtual bool openSettings(PermissionKind kind) = 0;
    // What the user does by hand when no settings page opens, in this desktop's words.
    virtual std::string manualInstructions(PermissionKind kind) const = 0;
};

} // namespace tolvane
