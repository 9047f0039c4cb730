#include "platform/PermissionProbe.h"

namespace tolvane {

const PermissionReading& PermissionReadings::operator[](PermissionKind kind) const {
    switch (kind) {
    case PermissionKind::microphone:
        return microphone;
    case PermissionKind::accessibility:
        return accessibility;
    case PermissionKind::inputMonitoring:
        return inputMonitoring;
    case PermissionKind::speechRecognition:
        break;
    }
    return speechRecognition;
}

} // namespace tolvane
