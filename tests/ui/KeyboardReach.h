#pragma once

#include <QEvent>
#include <QObject>

#include <set>
#include <string>

class QWidget;

namespace tolvane::testing {

// Counts the keys that reach the objects it is installed on. While an accessibility client
// listens for keys, Qt hands each key to the bus first and delivers it when the bus answers; a
// key still in flight when its window closes is dropped (and leaked by Qt), so a test waits for
// its keys' releases before it closes a window.
class KeyEvents final : public QObject {
public:
    int pressed = 0;
    int released = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        pressed += event->type() == QEvent::KeyPress;
        released += event->type() == QEvent::KeyRelease;
        return false;
    }
};

// The controls a keyboard user must reach in `root`: buttons, line and text editors, lists and
// combo boxes that are enabled, visible and take focus from Tab.
std::set<QWidget*> keyboardControls(QWidget& root);

// Tabs through `root`'s window from its focused control until every control was focused once
// (or `presses` ran out); answers the controls the keyboard did not reach.
std::set<QWidget*> unreachedByTab(QWidget& root, int presses = 400);

// Each widget as its class and accessible name, for a failure message.
std::string describeWidgets(const std::set<QWidget*>& widgets);

} // namespace tolvane::testing
