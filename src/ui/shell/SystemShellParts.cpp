#include "ui/shell/ShellParts.h"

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
    parts.menuBar = [](AppModel&, MenuBarActions) { return std::make_unique<QObject>(); };
    return parts;
}

} // namespace tolvane::ui
