#include "app/AppModel.h"

namespace tolvane {} // namespace tolvane
