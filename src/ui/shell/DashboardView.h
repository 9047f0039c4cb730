#pragma once

#include <optional>

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/shell/DashboardPages.h"
#include "ui/shell/DashboardStatus.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class DashboardWorkbench;

// The dashboard window's content: the onboarding flow, the sign-in screen or the workbench,
// chosen anew whenever what decides it changes. Everything shown comes from the model; every
// change goes through the model's actions. The only state of its own is whether the user
// continued without an account in this process.
class DashboardView final : public QWidget {
    Q_OBJECT

public:
    explicit DashboardView(AppModel& model, DashboardPages pages = DashboardPages::system(),
                           QStringList arguments = QCoreApplication::arguments(), QWidget* parent = nullptr);
    ~DashboardView() override;

    DashboardScreen screen() const { return screen_; }
    bool continuedOffline() const { return continuedOffline_; }
    // What fills the window now; the workbench only while it is shown.
    QWidget* currentScreen() const { return current_; }
    DashboardWorkbench* workbench() const;

    // As the sign-in screen's continue-offline action does.
    void continueOffline();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateScreen();

    AppModel& model_;
    DashboardPages pages_;
    QStringList arguments_;
    bool continuedOffline_ = false;
    DashboardScreen screen_ = DashboardScreen::workbench;
    QPointer<QWidget> current_;
    // Where the dashboard was when the onboarding took the window: the onboarding hands it back
    // there, whatever a choice tried on the way (a refused polish level, a refused lane) moved to.
    std::optional<DashboardDestination> destinationBeforeOnboarding_;
};

} // namespace tolvane::ui
