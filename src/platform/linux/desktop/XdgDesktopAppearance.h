#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDBusContext>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "platform/Capability.h"
#include "platform/DesktopAppearance.h"

class QDBusVariant;
class QProcess;

namespace tolvane {

// Readings of the desktop's own values, kept apart from the bus and processes so they can be
// checked on their own. Each returns false for a key it does not know, leaving `into` as is.
namespace appearance_readings {

// org.freedesktop.portal.Settings: "org.freedesktop.appearance" color-scheme (0 no
// preference, 1 dark, 2 light), contrast (0 normal, 1 high), reduced-motion (0, 1), and the
// "org.gnome.desktop.interface" enable-animations that GNOME's portal backend passes on.
bool applyPortalSetting(AppearanceOverrides& into, const QString& nameSpace, const QString& key,
                        const QVariant& value);
// A key of org.gnome.desktop.interface or org.gnome.desktop.a11y.interface with its value as
// gsettings prints it ("'prefer-dark'", "true").
bool applyGnomeSetting(AppearanceOverrides& into, std::string_view key, std::string_view printed);
// One line of `gsettings monitor SCHEMA`: "key: value".
std::optional<std::pair<std::string, std::string>> parseMonitorLine(std::string_view line);

} // namespace appearance_readings

// The XDG Settings portal on the session bus, read in one call at start and then followed
// through its SettingChanged signal. What the portal does not answer comes from GNOME's
// settings through the `gsettings` program, followed by `gsettings monitor`.
//
// gsettings runs as a child process rather than through GIO's GSettings: GSettings aborts the
// process when a schema is not installed and needs a GLib main loop for its change signals,
// while the program answers a missing schema with an exit code, and it is only the fallback
// for desktops without a portal.
//
// The first reading is made synchronously in `start` (the portal call and each gsettings call
// bounded to two seconds) so the first window is drawn in the right colours rather than
// flashing light before turning dark.
class XdgDesktopAppearance final : public DesktopAppearance, protected QDBusContext {
    Q_OBJECT

public:
    struct Options {
        QString gsettingsProgram = QStringLiteral("gsettings");
        EnvironmentLookup environment = processEnvironment;
    };

    explicit XdgDesktopAppearance(QObject* parent = nullptr);
    explicit XdgDesktopAppearance(Options options, QObject* parent = nullptr);
    ~XdgDesktopAppearance() override;

    // Reads every source and begins following them. Calling it again does nothing.
    void start();
    // After `start`: unavailable, with the reason, when neither the portal nor GNOME's
    // settings answered, so the defaults (or the overrides) are all there is.
    Capability probe() const;

    AppearanceSettings current() const override { return current_; }

private slots:
    void portalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    struct Monitor;

    bool readPortal();
    bool readGnome(const QString& schema, const QString& key);
    void monitorGnome(const QString& schema);
    void readMonitorOutput(Monitor& monitor);
    void publish();

    Options options_;
    bool started_ = false;
    bool portalAnswered_ = false;
    bool gnomeAnswered_ = false;
    bool portalHasReducedMotion_ = false;
    // The unique bus name of the portal that answered; empty when none did.
    QString portalOwner_;
    AppearanceSources sources_;
    AppearanceSettings current_;
    std::vector<std::unique_ptr<Monitor>> monitors_;
};

} // namespace tolvane
