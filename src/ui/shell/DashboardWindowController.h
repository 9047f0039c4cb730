#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// The dashboard's one window: built once at launch around the dashboard content and kept for
// the life of the process. Closing it hides it; only the quit guard ends the program.
class DashboardWindowController final {
public:
    DashboardWindowController(AppModel& model, std::unique_ptr<QWidget> content);
    ~DashboardWindowController();
    DashboardWindowController(const DashboardWindowController&) = delete;
    DashboardWindowController& operator=(const DashboardWindowController&) = delete;

    // Brings the window to the user on the current workspace; nothing without a window.
    void present();
    QWidget* window() const { return window_; }

private:
    QPointer<QWidget> window_;
};

} // namespace tolvane::ui
