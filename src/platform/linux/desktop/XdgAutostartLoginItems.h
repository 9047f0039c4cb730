#pragma once

#include <QString>

#include "platform/LoginItems.h"

namespace tolvane {

// The XDG autostart entry $XDG_CONFIG_HOME/autostart/tolvane.desktop, which every desktop
// that follows the freedesktop.org autostart rules launches at login.
class XdgAutostartLoginItems final : public LoginItems {
public:
    // `executable` is what the entry starts; `configHome` is $XDG_CONFIG_HOME (or
    // ~/.config when that is unset or not absolute), read now when empty.
    explicit XdgAutostartLoginItems(QString executable, QString configHome = {});

    Capability probe() override;
    void registerMainApplication() override;
    void unregisterMainApplication() override;

    QString entryPath() const;
    // The Exec value for a program path, quoted and escaped as the desktop entry rules ask.
    static QString execValue(const QString& executable);

private:
    QString executable_;
    QString configHome_;
};

} // namespace tolvane
