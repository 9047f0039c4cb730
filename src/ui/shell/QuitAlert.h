#pragma once

#include <functional>
#include <memory>
#include <string>

class QString;
class QWidget;

namespace tolvane::ui {

class MessageDialog;

// The alert, not yet shown, naming what waits ("2 dictations", "the audio of one recording"):
// "Keep Tolvane open" the default and the Escape answer, "Discard Audio and Quit" the destructive
// one. Its buttons are named "keepOpen" and "discardAndQuit".
std::unique_ptr<MessageDialog> makeQuitAlert(QWidget* parent, const std::string& waiting);

// Asks, without holding the event loop, whether to throw away what could not be kept and quit:
// `answered(true)` for "Discard audio and quit", `answered(false)` for keeping Tolvane open.
// Returns what closes the alert unanswered, once the question no longer stands.
std::function<void()> askDiscardOnQuit(QWidget* parent, const std::string& waiting,
                                       std::function<void(bool discard)> answered);

// Tells, modally, why the program could not start; its one button "Quit" is named "quit".
std::unique_ptr<MessageDialog> makeLaunchFailure(const QString& message);
void showLaunchFailure(const QString& message);

} // namespace tolvane::ui
