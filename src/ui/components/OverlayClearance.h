#pragma once

#include <vector>

#include <QRect>

class QWidget;

namespace tolvane::ui {

// Marks a control that the program's floating panels (the recording pill) must not cover while
// it is on screen: the action a step asks the user to take next, during a take.
void markKeepClearOfOverlays(QWidget* widget);

// Where the marked controls are now, in desktop coordinates: those shown in a visible window.
std::vector<QRect> keepClearAreas();

} // namespace tolvane::ui
