#pragma once

#include <string>

class QWidget;

namespace tolvane::ui {

// What the window manager must know about a panel that floats over the user's work without
// ever taking it: on X11 a notification window on every desktop, left out of task bars and
// pagers, that never wants the input focus (Qt sets the input hint from
// Qt::WindowDoesNotAcceptFocus; WM_TAKE_FOCUS is taken away here, so that no Alt+Tab picks it).
// Call before each showing: a window manager may drop the window's state while it is withdrawn.
// Does nothing off X11.
void applyFloatingPanelHints(QWidget& panel);

// Where the recording pill shows in this session, for the log: X11 lets it choose its place
// above every window; on a Wayland desktop it shows through Xwayland unmanaged, and with Qt on
// Wayland itself not at all.
std::string floatingPanelPlacement(const std::string& platformName, bool waylandDesktop);

// Whether a compositing manager draws translucent windows (on X11, whether the screen's
// _NET_WM_CM_S<n> selection has an owner). Off X11 windows are always composited.
bool compositorRunning();

} // namespace tolvane::ui
