#pragma once

class QWidget;

namespace tolvane::ui {

// Asks, modally, whether to throw away a dictation's audio that could not be saved and quit.
// True when the user chose "Discard Audio and Quit".
bool confirmDiscardOnQuit(QWidget* parent);

} // namespace tolvane::ui
