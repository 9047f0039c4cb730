#pragma once

#include <memory>

#include "app/AppModel.h"
#include "platform/DesktopAppearance.h"
#include "platform/RunningInstances.h"

namespace tolvane {

// The one place that names concrete backends: picks each port's Linux implementation from
// its probe and the session type, and logs why each alternative was refused.
AppModelServices makeSystemAppModelServices();

// The lock and socket that keep one running copy per user.
std::shared_ptr<RunningInstances> makeSystemRunningInstances();

// The desktop's light or dark appearance, contrast and reduce-motion, followed live.
std::unique_ptr<DesktopAppearance> makeSystemDesktopAppearance();

} // namespace tolvane
