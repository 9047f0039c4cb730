#include "ui/shell/ShellParts.h"

#include "ui/shell/DashboardView.h"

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
    parts.dashboardContent = [](AppModel& model) -> std::unique_ptr<QWidget> { return std::make_unique<DashboardView>(model); };
    parts.recordingPanel = [](AppModel&) -> std::unique_ptr<RecordingPanel> { return std::make_unique<NoRecordingPanel>(); };
    parts.menuBar = [](AppModel&, MenuBarActions) { return std::make_unique<QObject>(); };
    return parts;
}

} // namespace tolvane::ui
