#pragma once

#include <vector>

#include <QObject>
#include <QPointer>

#include "ui/shell/ShellParts.h"
#include "ui/shell/StatusMenuModel.h"

class QMenu;

namespace tolvane::ui {

// Fills one QMenu with the tray menu's items, read afresh from the model, and carries out what
// is chosen in it. The tray item and the dashboard's menu button each render through one, so
// the two menus never differ in items, states or actions. Main thread only.
class StatusMenuRenderer final : public QObject {
    Q_OBJECT

public:
    StatusMenuRenderer(AppModel& model, MenuBarActions actions, QMenu& menu, QObject* parent = nullptr);
    ~StatusMenuRenderer() override;

    // Replaces every item of the menu with the model's current ones.
    void render();
    const MenuBarActions& actions() const { return actions_; }
    const StatusMenuModel& content() const { return content_; }

private:
    void addItems(QMenu& menu, const std::vector<StatusMenuItem>& items, bool exclusive);

    MenuBarActions actions_;
    StatusMenuModel content_;
    QMenu& menu_;
    // Submenus of the last rendering, dropped by the next.
    std::vector<QPointer<QMenu>> submenus_;
};

} // namespace tolvane::ui
