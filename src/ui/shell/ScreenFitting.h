#pragma once

#include <optional>
#include <vector>

#include <QRect>

class QWidget;

namespace tolvane::ui {

// Keeping a window inside one screen. Rectangles are in Qt's desktop coordinates (y grows
// downwards); a "visible frame" is a screen's available geometry, without panels and docks.

// The visible frame a window at `frame` belongs to: the first with the largest overlap; when it
// overlaps none, `fallback`, else the first. None only when there is no visible frame.
std::optional<QRect> bestVisibleFrame(const QRect& frame, const std::vector<QRect>& visibleFrames,
                                      std::optional<QRect> fallback);

// Where a window at `frame` goes: inside its visible frame with a 12-pixel margin, at least
// 980 by 680 where the screen allows and never larger than the screen. The bottom edge stays
// where it was unless the screen pushes it, as the window's origin does on the desktop the
// design comes from. Unchanged when there is no visible frame.
QRect fittedFrame(const QRect& frame, const std::vector<QRect>& visibleFrames, std::optional<QRect> fallback);

// Moves and resizes a top-level window as fittedFrame says, over the attached screens; leaves
// it alone without a screen or when it already fits. A screen smaller than the window's
// minimum size lowers that minimum, so the window can still fit it.
void fitToScreens(QWidget& window);

} // namespace tolvane::ui
