#pragma once

#include "platform/PermissionState.h"

#include <QString>

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// What "Allow" on a permission row does, one entry per permission, shared by the settings page
// and the onboarding's permission step so the two never ask differently. Returns at once: the
// microphone request runs as a task on the main thread and the rows follow the model's states.
void requestPermission(AppModel& model, PermissionKind kind);

// The title of that button: "Allow", except for the microphone, which the desktop grants no
// program; what it lets the user do is choose an input device in its sound settings.
QString permissionActionTitle(PermissionKind kind);

} // namespace tolvane::ui
