#pragma once

#include "app/AppModel.h"

namespace tolvane {

// The one place that names concrete backends: picks each port's Linux implementation from
// its probe and the session type, and logs why each alternative was refused.
AppModelServices makeSystemAppModelServices();

} // namespace tolvane
