#include "app/AppComposition.h"

namespace tolvane {} // namespace tolvane
