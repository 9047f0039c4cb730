#include "dictation/DictationController.h"

namespace tolvane {} // namespace tolvane
