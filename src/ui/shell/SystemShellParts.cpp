/*
 * Supplies the factories from which the shell builds its dashboard, recording panel and tray menu.
 * systemShellParts is the outer layer: its dashboard factory builds a DashboardView from
 * shippedDashboardPages, which takes the page factories of DashboardPages::system and adds the
 * menu button. Nothing is built until a factory is called with the model, and each call makes a
 * new object that the caller owns.
 */
#include "ui/shell/ShellParts.h"

#include "ui/history/DictationScreen.h"
#include "ui/library/LibraryScreen.h"
#include "ui/library/ScratchpadScreen.h"
#include "ui/onboarding/OnboardingScreen.h"
#include "ui/settings/SettingsScreen.h"
#include "ui/settings/SignInScreen.h"
#include "ui/shell/DashboardPages.h"
#include "ui/shell/DashboardView.h"
#include "ui/shell/MenuBarController.h"
#include "ui/shell/RecordingPanelController.h"
#include "ui/shell/StatusMenuButton.h"
#include "ui/studio/StylesScreen.h"
#include "ui/studio/UsageScreen.h"

namespace tolvane::ui {

DashboardPages DashboardPages::system() {
    DashboardPages pages;
    pages.page = [](AppModel& model, DashboardDestination destination) -> std::unique_ptr<QWidget> {
        switch (destination) {
        // Home leaves the switch and gets the DictationScreen below it. A destination added to the
        // enum without a case of its own would land there too.
        case DashboardDestination::home:
            break;
        case DashboardDestination::dictionary:
            return std::make_unique<LibraryScreen>(model, LibraryScreen::Mode::dictionary);
        case DashboardDestination::snippets:
            return std::make_unique<LibraryScreen>(model, LibraryScreen::Mode::snippets);
        case DashboardDestination::scratchpad:
            return std::make_unique<ScratchpadScreen>(model);
        case DashboardDestination::usage:
            return std::make_unique<UsageScreen>(model);
        case DashboardDestination::styles:
            return std::make_unique<StylesScreen>(model);
        case DashboardDestination::settings:
            return std::make_unique<SettingsScreen>(model);
        }
        return std::make_unique<DictationScreen>(model);
    };
    pages.onboarding = [](AppModel& model) -> std::unique_ptr<QWidget> {
        return std::make_unique<OnboardingScreen>(model);
    };
    pages.signIn = [](AppModel& model, std::function<void()> continueOffline) -> std::unique_ptr<QWidget> {
        return std::make_unique<SignInScreen>(model, std::move(continueOffline));
    };
    return pages;
}

DashboardPages shippedDashboardPages(MenuBarActions actions) {
    DashboardPages pages = DashboardPages::system();
    // The closure keeps its own copy of the actions and passes a copy to each button, so the
    // factory can be called more than once.
    pages.menuControl = [actions = std::move(actions)](AppModel& shown) -> std::unique_ptr<QWidget> {
        return std::make_unique<StatusMenuButton>(shown, actions);
    };
    return pages;
}

ShellParts systemShellParts() {
    ShellParts parts;
    parts.dashboardContent = [](AppModel& model, MenuBarActions actions) -> std::unique_ptr<QWidget> {
        // The actions end up in the menuControl factory; the view itself receives only the model
        // and the pages.
        return std::make_unique<DashboardView>(model, shippedDashboardPages(std::move(actions)));
    };
    parts.recordingPanel = [](AppModel& model) -> std::unique_ptr<RecordingPanel> {
        return std::make_unique<RecordingPanelController>(model);
    };
    parts.menuBar = [](AppModel& model, MenuBarActions actions) -> std::unique_ptr<QObject> {
        return std::make_unique<MenuBarController>(model, std::move(actions));
    };
    return parts;
}

} // namespace tolvane::ui
