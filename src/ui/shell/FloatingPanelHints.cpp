#include "ui/shell/FloatingPanelHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <vector>

// Xlib last: its macros (None, Bool, Status) would clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvane::ui {

namespace {

Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

} // namespace

std::string floatingPanelPlacement(const std::string& platformName, bool waylandDesktop) {
    if (platformName == "xcb" && waylandDesktop)
        return "the recording pill is placed at the bottom of the screen under the pointer through Xwayland, "
               "as "
               "a window the compositor does not manage and so never gives the focus; the compositor still "
               "decides whether Wayland windows cover it";
    if (platformName == "xcb")
        return "the recording pill is placed at the bottom of the screen under the pointer, above every "
               "window";
    if (platformName.starts_with("wayland"))
        return "no recording pill window: on Wayland without Xwayland any window of ours would take the "
               "keyboard focus from the field; the cues and the outcome sentences still tell how a take ends";
    return "the recording pill is shown by the " + platformName + " platform, which decides its position";
}

void applyFloatingPanelHints(QWidget& panel) {
    Display* display = x11Display();
    if (!display)
        return;
    const auto window = static_cast<Window>(panel.winId());
    const Atom notification = atom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XChangeProperty(display, window, atom(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&notification), 1);
    // Qt keeps the states it finds on a window it maps and adds its own (above, from
    // Qt::WindowStaysOnTopHint).
    const Atom states[] = {atom(display, "_NET_WM_STATE_STICKY"), atom(display, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(display, "_NET_WM_STATE_SKIP_PAGER"), atom(display, "_NET_WM_STATE_ABOVE")};
    XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 4);
    // Qt offers every window WM_TAKE_FOCUS. A window manager that knows no notification type
    // (openbox manages the panel as a dialog) then counts the panel among the windows Alt+Tab
    // cycles through: while it shows, Alt+Tab picks it, it declines the focus, and the user's
    // window stays active. Without that protocol and with no input hint, it is no target at all.
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
        const Atom takeFocus = atom(display, "WM_TAKE_FOCUS");
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus)
                kept.push_back(protocols[i]);
        XFree(protocols);
        XSetWMProtocols(display, window, kept.data(), static_cast<int>(kept.size()));
    }
    const unsigned long everyDesktop = 0xFFFFFFFFul;
    XChangeProperty(display, window, atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    XFlush(display);
}

bool compositorRunning() {
    Display* display = x11Display();
    if (!display)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, atom(display, name.constData())) != 0;
}

} // namespace tolvane::ui
