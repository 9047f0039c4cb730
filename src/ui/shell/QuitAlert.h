#pragma once

#include <memory>

class QString;
class QWidget;

namespace tolvane::ui {

class MessageDialog;

// The alert, not yet shown: "Keep Tolvane open" the default and the Escape answer, "Discard Audio
// and Quit" the destructive one. Its buttons are named "keepOpen" and "discardAndQuit".
std::unique_ptr<MessageDialog> makeQuitAlert(QWidget* parent);

// Asks, modally, whether to throw away a dictation's audio that could not be saved and quit.
// True when the user chose "Discard audio and quit".
bool confirmDiscardOnQuit(QWidget* parent);

// Tells, modally, why the program could not start; its one button "Quit" is named "quit".
std::unique_ptr<MessageDialog> makeLaunchFailure(const QString& message);
void showLaunchFailure(const QString& message);

} // namespace tolvane::ui
