#include "ui/shell/QuitAlert.h"

namespace tolvane::ui {

bool confirmDiscardOnQuit(QWidget*) { return false; }

} // namespace tolvane::ui
