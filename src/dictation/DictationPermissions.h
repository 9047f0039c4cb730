#pragma once

#include "platform/PermissionState.h"

namespace tolvane {

// The permissions the controller checks on key down. The application's permission center
// implements it (and keeps the states current); tests hand in plain values.
class DictationPermissions {
public:
    virtual ~DictationPermissions() = default;

    virtual PermissionState microphone() const = 0;
    virtual PermissionState accessibility() const = 0;
};

} // namespace tolvane
