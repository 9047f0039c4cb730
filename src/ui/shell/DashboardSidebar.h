#pragma once

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "model/DashboardDestination.h"
#include "ui/shell/DashboardNavigation.h"
#include "ui/shell/DashboardStatus.h"

class QHBoxLayout;

namespace tolvane::ui {

// A sidebar row: a plain button drawn as its label (symbol, title, flexible space). The whole
// row answers the pointer; assistive technologies read its title and, while it is the shown
// destination, the selected state.
class DashboardNavigationLabel final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DashboardNavigationLabel(const NavigationItem& item, QWidget* parent = nullptr);

    DashboardDestination destination() const { return item_.destination; }
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovering(bool hovering);
    QFont titleFont() const;

    NavigationItem item_;
    bool selected_ = false;
    bool hovering_ = false;
    bool keyboardFocus_ = false;
};

// The mark, the name and the tagline at the top of the sidebar; pressing it goes home.
class DashboardBrandButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DashboardBrandButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// Whether dictation can start now, and the everyday shortcut; one accessible element.
class DashboardStatusRow final : public QWidget {
    Q_OBJECT

public:
    explicit DashboardStatusRow(QWidget* parent = nullptr);
    const StatusRowContent& content() const { return content_; }
    void setContent(StatusRowContent content);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusRowContent content_;
};

// The fixed column at the window's leading edge: brand, the destination rows, and the footer
// with the status row and Settings.
class DashboardSidebar final : public QWidget {
    Q_OBJECT

public:
    explicit DashboardSidebar(QWidget* parent = nullptr);

    DashboardBrandButton* brandButton() const { return brand_; }
    // Places the control that opens the tray menu beside the brand (the sidebar owns it).
    void setMenuControl(std::unique_ptr<QWidget> control);
    QWidget* menuControl() const { return menuControl_; }
    DashboardStatusRow* statusRow() const { return status_; }
    // In sidebar order: the main rows, then Settings.
    const std::vector<DashboardNavigationLabel*>& rows() const { return rows_; }
    DashboardNavigationLabel* row(DashboardDestination destination) const;
    void setSelected(DashboardDestination destination);

signals:
    void destinationChosen(DashboardDestination destination);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardBrandButton* brand_;
    QHBoxLayout* brandRow_;
    QWidget* menuControl_ = nullptr;
    DashboardStatusRow* status_;
    std::vector<DashboardNavigationLabel*> rows_;
};

} // namespace tolvane::ui
