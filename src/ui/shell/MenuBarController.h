#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "ui/shell/ShellParts.h"
#include "ui/shell/StatusMenuModel.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tolvane::ui {
class StatusMenuRenderer;
}

namespace tolvane::ui {

// The tray item for the life of the process: its icon follows the dictation state (pulsing
// while the user speaks) and its menu is rendered afresh from the model whenever it opens,
// and whenever the model changes while it is closed, so hosts that read the exported menu
// without announcing it see current items. Main thread only.
class MenuBarController final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pulsePeriod{800};
    static constexpr qreal dimOpacity = 0.4;
    static inline const QString noTrayNotice =
        QStringLiteral("The desktop shows no tray icons: start Tolvane again to reopen this window.");

    // The pulse sleeps on the model's sleep source, so tests move it on virtual time.
    MenuBarController(AppModel& model, MenuBarActions actions, QObject* parent = nullptr);
    ~MenuBarController() override;

    QSystemTrayIcon& statusItem() const { return *statusItem_; }
    QMenu& menu() const { return *menu_; }
    // The icon as drawn now: the full icon, or its dim copy in the pulse's dim phase.
    const StatusIconSpec& iconSpec() const { return iconSpec_; }
    bool isPulsing() const { return pulse_.has_value(); }
    bool pulseIsDim() const { return pulseIsDim_; }

    void refreshStatusIcon();
    void rebuildMenu();

private:
    void scheduleIconRefresh();
    void scheduleMenuRebuild();
    void startPulse();
    void stopPulse();
    void showIcon();
    void popUpMenu();
    static QCoro::Task<void> runPulse(QPointer<MenuBarController> self, std::shared_ptr<SleepSource> sleeps,
                                      std::stop_token token);

    AppModel& model_;
    std::unique_ptr<QMenu> menu_;
    // The menu's items and actions, shared in kind with the dashboard's menu button.
    std::unique_ptr<StatusMenuRenderer> renderer_;
    QSystemTrayIcon* statusItem_ = nullptr;
    StatusIconSpec iconSpec_;
    QIcon icon_;
    QIcon dimIcon_;
    std::optional<TaskHandle> pulse_;
    bool pulseIsDim_ = false;
    bool menuOpen_ = false;
    bool iconRefreshScheduled_ = false;
    bool menuRebuildScheduled_ = false;
};

} // namespace tolvane::ui
