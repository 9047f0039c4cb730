#include "ui/shell/DashboardWindowController.h"

#include <QVBoxLayout>

namespace tolvane::ui {

DashboardWindowController::DashboardWindowController(AppModel&, std::unique_ptr<QWidget> content)
    : window_(new QWidget) {
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content.release());
    window_->setWindowTitle(QStringLiteral("Tolvane"));
    window_->resize(1240, 780);
}

DashboardWindowController::~DashboardWindowController() { delete window_.data(); }

void DashboardWindowController::present() {
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace tolvane::ui
