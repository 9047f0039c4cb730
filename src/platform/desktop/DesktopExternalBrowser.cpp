#include "platform/desktop/DesktopExternalBrowser.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>

namespace tolvane {

Capability DesktopExternalBrowser::probe() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return Capability::no("No graphical session is running, so a web browser cannot be opened.");
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return Capability::no(
            "xdg-open is not installed, so a web browser cannot be opened. Install xdg-utils.");
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Capability::no(
            "This mode of the program has no window system, so a web browser cannot be opened.");
    return Capability::yes();
}

bool DesktopExternalBrowser::open(const QUrl& url) {
    if (!probe().available)
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace tolvane
