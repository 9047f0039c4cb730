#pragma once

namespace tolvane::ui {

// Hands the program's own dialogs (speech-recognition consent, the save dialog) to the
// composition root, so the application model built after this call asks through them.
// Call on the main thread before the first AppModel::shared().
void useSystemDialogs();

} // namespace tolvane::ui
