#pragma once

#include <memory>

#include "app/AppModel.h"
#include "platform/ApplicationDirectory.h"
#include "platform/DesktopAppearance.h"
#include "platform/RunningInstances.h"

namespace tolvane {

class AccessibilityStatusSwitch;
class ConsentPrompt;
class ExternalBrowser;
class WindowPresentation;
class SaveFileChooser;
class UpdateFeed;

// The one place that names concrete backends: picks each port's Linux implementation from
// its probe and the session type, and logs why each alternative was refused.
AppModelServices makeSystemAppModelServices();

// The desktop's accessibility switch (other applications show their fields only while it is
// on), being turned on: its outcome is logged once the bus has answered. Putting it back is
// the quit's (AccessibilityStatusSwitch::putBack), or the next start's.
std::unique_ptr<AccessibilityStatusSwitch> makeSystemAccessibilitySwitch();

// The lock and socket that keep one running copy per user.
std::shared_ptr<RunningInstances> makeSystemRunningInstances();

// The desktop's light or dark appearance, contrast and reduce-motion, followed live.
std::unique_ptr<DesktopAppearance> makeSystemDesktopAppearance();
// The installed applications of the XDG applications folders, their changes followed.
std::shared_ptr<ApplicationDirectory> makeSystemApplicationDirectory();
// The questions the user interface asks for the model (a Qt dialog each). Installed before the
// first AppModel::shared(); without them speech consent is never asked and exports fail.
struct SystemDialogPorts {
    std::shared_ptr<ConsentPrompt> consentPrompt;
    std::shared_ptr<SaveFileChooser> saveFileChooser;
};
void installSystemDialogs(SystemDialogPorts dialogs);
// What the update checker runs over: the deployment's signed feed and the desktop's browser.
struct SystemUpdateServices {
    std::shared_ptr<UpdateFeed> feed;
    std::shared_ptr<ExternalBrowser> browser;
};
SystemUpdateServices makeSystemUpdateServices();
// How a window answers a launch that handed over to this copy; none where Qt does not run on
// X11 (Qt's Wayland backend takes the activation token itself).
std::shared_ptr<WindowPresentation> makeSystemWindowPresentation();

} // namespace tolvane
