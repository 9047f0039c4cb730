#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

namespace tolvane {

// How the desktop wants our windows drawn. The defaults are what a desktop that says
// nothing gets: light, normal contrast, animations on.
struct AppearanceSettings {
    bool dark = false;
    bool highContrast = false;
    bool reduceMotion = false;

    bool operator==(const AppearanceSettings&) const = default;
};

// Environment variables that win over the desktop, read once when the backend starts:
//
//   TOLVANE_COLOR_SCHEME   "light" or "dark"
//   TOLVANE_CONTRAST       "normal" or "high"
//   TOLVANE_REDUCE_MOTION  "1", "true", "yes", "on"  or  "0", "false", "no", "off"
//
// Values are compared without regard to case and surrounding blanks. Anything else is
// ignored and named in `rejected`, so a typo is logged rather than silently taken for the
// default.
struct AppearanceOverrides {
    std::optional<bool> dark;
    std::optional<bool> highContrast;
    std::optional<bool> reduceMotion;

    bool operator==(const AppearanceOverrides&) const = default;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

AppearanceOverrides readAppearanceOverrides(const EnvironmentLookup& lookup,
                                            std::vector<std::string>* rejected = nullptr);
// The process's own environment, for production callers.
std::optional<std::string> processEnvironment(std::string_view name);

// What each source said; a source that did not answer a key leaves it empty. The first that
// answered wins, in the order overrides, portal, GNOME settings, defaults.
struct AppearanceSources {
    AppearanceOverrides overrides;
    AppearanceOverrides portal;
    AppearanceOverrides gnome;

    AppearanceSettings resolve() const;
};

// The desktop's colour scheme, contrast and reduce-motion setting, followed live. Every
// change of the resolved settings is announced once through `changed`; an equal value is
// not announced.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopAppearance() override = default;

    virtual AppearanceSettings current() const = 0;

signals:
    void changed(tolvane::AppearanceSettings settings);
};

} // namespace tolvane
