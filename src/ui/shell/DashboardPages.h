#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "model/DashboardDestination.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// What the dashboard builds its screens from. Each call makes a fresh widget with fresh view
// state; the dashboard owns it and discards it when it stops showing it.
struct DashboardPages {
    // The page of one destination (the library page is told its list by the destination).
    std::function<std::unique_ptr<QWidget>(AppModel&, DashboardDestination)> page;
    // The sign-in screen; `continueOffline` lets the user into the workbench without an account.
    std::function<std::unique_ptr<QWidget>(AppModel&, std::function<void()> continueOffline)> signIn;
    // The onboarding flow, which fills the window until the model's coordinator ends it.
    std::function<std::unique_ptr<QWidget>(AppModel&)> onboarding;
    // The control beside the brand that opens the tray menu; none leaves the place empty.
    std::function<std::unique_ptr<QWidget>(AppModel&)> menuControl;

    // The program's own pages, sign-in screen and onboarding: what the user sees.
    static DashboardPages system();
};

} // namespace tolvane::ui
