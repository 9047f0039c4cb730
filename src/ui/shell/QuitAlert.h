#pragma once

#include <memory>

class QMessageBox;
class QWidget;

namespace tolvane::ui {

// The alert, not yet shown: critical, "Keep Tolvane Open" the default and the Escape answer.
// Its buttons are named "keepOpen" and "discardAndQuit".
std::unique_ptr<QMessageBox> makeQuitAlert(QWidget* parent);

// Asks, modally, whether to throw away a dictation's audio that could not be saved and quit.
// True when the user chose "Discard Audio and Quit".
bool confirmDiscardOnQuit(QWidget* parent);

} // namespace tolvane::ui
