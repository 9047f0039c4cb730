#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QWidget>

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// The floating recording pill as the launch sees it: built hidden, then told to follow the
// dictation once the dashboard is on screen.
class RecordingPanel {
public:
    virtual ~RecordingPanel() = default;
    // Starts (or restarts) following the dictation controller's state.
    virtual void startObserving() = 0;
};

// What the tray menu asks of the application around it.
struct MenuBarActions {
    // Brings the dashboard window to the user.
    std::function<void()> openDashboard;
    // Asks the application to quit; the quit guard decides when.
    std::function<void()> quit;
    // Whether an update feed is configured (the item is offered only then).
    std::function<bool()> updatesConfigured;
    // Whether a check may start now (none is running).
    std::function<bool()> canCheckForUpdates;
    std::function<void()> checkForUpdates;
};

// The parts the running application is assembled from, so that the launch can be tested
// with stand-ins and the real program wires the real ones (systemShellParts()).
struct ShellParts {
    // The dashboard window's content: onboarding, sign-in or the workbench, which carries the
    // tray menu's actions on its own menu button.
    std::function<std::unique_ptr<QWidget>(AppModel&, MenuBarActions)> dashboardContent;
    std::function<std::unique_ptr<RecordingPanel>(AppModel&)> recordingPanel;
    // The tray item; kept alive by the launch for the life of the process.
    std::function<std::unique_ptr<QObject>(AppModel&, MenuBarActions)> menuBar;
};

struct DashboardPages;

// The dashboard's pages as the program ships them: the real pages, with the tray menu's
// button beside the brand carrying `actions`.
DashboardPages shippedDashboardPages(MenuBarActions actions);

// The real dashboard, pill and tray item.
ShellParts systemShellParts();

} // namespace tolvane::ui
