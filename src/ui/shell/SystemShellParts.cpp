#include "ui/shell/ShellParts.h"

#include "ui/shell/MenuBarController.h"

namespace tolvane::ui {

namespace {
// Stands in until the real pill is wired.
class NoRecordingPanel final : public RecordingPanel {
public:
    void startObserving() override {}
};
} // namespace

ShellParts systemShellParts() {
    ShellParts parts;
    parts.dashboardContent = [](AppModel&) { return std::make_unique<QWidget>(); };
    parts.recordingPanel = [](AppModel&) -> std::unique_ptr<RecordingPanel> { return std::make_unique<NoRecordingPanel>(); };
    parts.menuBar = [](AppModel& model, MenuBarActions actions) -> std::unique_ptr<QObject> {
        return std::make_unique<MenuBarController>(model, std::move(actions));
    };
    return parts;
}

} // namespace tolvane::ui
