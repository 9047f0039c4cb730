#include "ui/shell/SystemDialogs.h"

namespace tolvane::ui {

void useSystemDialogs() {}

} // namespace tolvane::ui
