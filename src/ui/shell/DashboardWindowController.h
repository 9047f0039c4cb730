#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"

namespace tolvane {
class AppModel;
class AppPreferences;
struct InstanceRequest;
} // namespace tolvane

namespace tolvane::ui {

// The dashboard's one window: built once at launch around the dashboard content and kept for
// the life of the process. Closing it hides it; only the quit guard ends the program. Where
// the user leaves it is kept in the preferences and restored at the next launch.
class DashboardWindowController final {
public:
    // How long the window must stay put before its place is written, so a drag writes once.
    static constexpr std::chrono::milliseconds frameSaveDelay{500};

    DashboardWindowController(AppModel& model, std::unique_ptr<QWidget> content,
                              std::shared_ptr<SleepSource> sleeps = SleepSource::system());
    ~DashboardWindowController();
    DashboardWindowController(const DashboardWindowController&) = delete;
    DashboardWindowController& operator=(const DashboardWindowController&) = delete;

    // Brings the window to the user on the current workspace; nothing without a window.
    void present();
    // The same, in the place of the program that asked: `activationToken` is the token the
    // desktop started that program with (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID
    // on X11), so the desktop lets the window come forward.
    void present(std::optional<std::string> activationToken);
    QWidget* window() const { return window_; }

    // The token in a forwarded request that this session's desktop understands; none when
    // the request carries none.
    static std::optional<std::string> activationTokenOf(const InstanceRequest& request);

private:
    class FrameWatcher;
    class ExposureWatcher;
    static QCoro::Task<void> saveFrameLater(QPointer<QWidget> window, QPointer<AppPreferences> preferences,
                                            std::shared_ptr<SleepSource> sleeps, std::stop_token stop);
    void scheduleFrameSave();
    void saveFrameNow();
    // Runs every layout pass the page asks for, before the window's first frame is painted.
    void settleLayout();

    // Fits the window now that its frame is known, then activates it.
    void exposed();
    // Activates the window through the window manager once it is on screen.
    void activateWhenExposed();

    QPointer<QWidget> window_;
    // Shown but not yet exposed: the window manager is asked to activate it on exposure.
    bool activationPending_ = false;
    // Shown but not yet exposed: fitted to the screen again with its real frame on exposure.
    bool refitPending_ = false;
    bool destroying_ = false;
    QPointer<AppPreferences> preferences_;
    std::shared_ptr<SleepSource> sleeps_;
    std::optional<TaskHandle> pendingSave_;
};

} // namespace tolvane::ui
