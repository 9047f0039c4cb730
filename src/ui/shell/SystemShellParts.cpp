#include "ui/shell/ShellParts.h"

#include "ui/shell/MenuBarController.h"
#include "ui/shell/RecordingPanelController.h"

namespace tolvane::ui {

ShellParts systemShellParts() {
    ShellParts parts;
    parts.dashboardContent = [](AppModel&) { return std::make_unique<QWidget>(); };
    parts.recordingPanel = [](AppModel& model) -> std::unique_ptr<RecordingPanel> {
        return std::make_unique<RecordingPanelController>(model);
    };
    parts.menuBar = [](AppModel& model, MenuBarActions actions) -> std::unique_ptr<QObject> {
        return std::make_unique<MenuBarController>(model, std::move(actions));
    };
    return parts;
}

} // namespace tolvane::ui
