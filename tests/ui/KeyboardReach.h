#pragma once

#include <set>
#include <string>

class QWidget;

namespace tolvane::testing {

// The controls a keyboard user must reach in `root`: buttons, line and text editors, lists and
// combo boxes that are enabled, visible and take focus from Tab.
std::set<QWidget*> keyboardControls(QWidget& root);

// Tabs through `root`'s window from its focused control until every control was focused once
// (or `presses` ran out); answers the controls the keyboard did not reach.
std::set<QWidget*> unreachedByTab(QWidget& root, int presses = 400);

// Each widget as its class and accessible name, for a failure message.
std::string describeWidgets(const std::set<QWidget*>& widgets);

} // namespace tolvane::testing
