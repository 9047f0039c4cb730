/*
 * Decides from environment variables alone whether the session runs under a tiling desktop. The
 * overload without arguments passes std::getenv to the other one, which takes the lookup as a
 * parameter and so can be run on made-up values.
 */
#include "ui/shell/TilingDesktop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdlib>

namespace tolvane::ui {

bool desktopTilesWindows(const std::function<std::optional<std::string>(const char*)>& variable) {
    static const std::array<QString, 4> kTilingDesktops = {QStringLiteral("sway"), QStringLiteral("i3"),
                                                           QStringLiteral("Hyprland"), QStringLiteral("river")};
    if (const auto desktops = variable("XDG_CURRENT_DESKTOP")) {
        // The variable may hold several names: "Foo:Sway" is split at the colon and matches "sway"
        // whatever its case. A list without a match still goes on to the socket variables.
        for (const QString& name : QString::fromStdString(*desktops).split(QLatin1Char(':'), Qt::SkipEmptyParts))
            for (const QString& tiling : kTilingDesktops)
                if (name.compare(tiling, Qt::CaseInsensitive) == 0)
                    return true;
    }
    for (const char* socket : {"SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE"})
        if (const auto value = variable(socket); value && !value->empty())
            return true;
    return false;
}

bool desktopTilesWindows() {
    return desktopTilesWindows([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    });
}

} // namespace tolvane::ui
