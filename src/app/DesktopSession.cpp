/*
 * Decides from environment variables and Qt's platform name whether the desktop is Wayland and
 * whether keys may be read through X11. decideDesktopSession depends on its arguments alone;
 * desktopSession collects the real values once and caches the result, so calling it before the
 * application object exists would fix an answer without the platform name.
 */
#include "app/DesktopSession.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QGuiApplication>

namespace tolvane {

namespace {

std::string variable(const char* name) {
    // Unset and empty variables become the same, and a std::string is never built from null.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

DesktopSession decideDesktopSession(const std::string& sessionType, const std::string& display,
                                    const std::string& waylandDisplay, const std::string& qtPlatform) {
    DesktopSession session;
    if (sessionType == "x11")
        session.wayland = false;
    else
        session.wayland = sessionType == "wayland" || !waylandDisplay.empty();
    const bool qtOnWayland = qtPlatform.starts_with("wayland");
    session.qtOnX11 = qtPlatform.empty() ? !display.empty() : qtPlatform.starts_with("xcb");
    if (session.wayland)
        session.notX11 = sessionType == "wayland" ? "the session is wayland" : "WAYLAND_DISPLAY is set";
    else if (display.empty())
        session.notX11 = "no X11 display is set";
    else if (qtOnWayland)
        session.notX11 = "Qt runs on " + qtPlatform;
    // Derived from the reason, so the flag and its explanation cannot disagree.
    session.x11 = session.notX11.empty();
    return session;
}

const DesktopSession& desktopSession() {
    static const DesktopSession session = [] {
        std::string platform;
        // With no application object, or one without a GUI, the name stays empty and DISPLAY alone
        // decides qtOnX11.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            platform = QGuiApplication::platformName().toStdString();
        return decideDesktopSession(variable("XDG_SESSION_TYPE"), variable("DISPLAY"),
                                    variable("WAYLAND_DISPLAY"), platform);
    }();
    return session;
}

} // namespace tolvane
