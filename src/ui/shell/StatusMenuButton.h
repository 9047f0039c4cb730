#pragma once

#include <memory>

#include <QAbstractButton>

#include "ui/shell/ShellParts.h"

class QMenu;

namespace tolvane::ui {

class StatusMenuRenderer;

// The tray menu on the dashboard window, for desktops without a tray (openbox, stock GNOME)
// and for anyone who would rather not reach for one: a round button beside the brand that
// opens the very menu the tray item shows, rendered from the same model with the same
// actions (engines, polish, Local only, the Ultra offer, undo, the notice, updates, Quit).
class StatusMenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    static inline const QString accessibleTitle = QStringLiteral("Tolvane menu");

    StatusMenuButton(AppModel& model, MenuBarActions actions, QWidget* parent = nullptr);
    ~StatusMenuButton() override;

    QMenu& menu() const { return *menu_; }
    // Renders the items afresh and opens the menu under the button.
    void openMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<StatusMenuRenderer> renderer_;
    bool hovering_ = false;
    bool keyboardFocus_ = false;
};

} // namespace tolvane::ui
