/*
 * Draws a round three-dot button and pops a menu up under it. A click reaches openMenu, and
 * showing the menu makes the renderer refill it before it appears. The event handlers only record
 * hover and focus origin; paintEvent combines those flags with the menu's visibility to choose the
 * look, so a change to any of them needs a repaint.
 */
#include "ui/shell/StatusMenuButton.h"

#include <QFocusEvent>
#include <QMenu>
#include <QPainter>

#include "ui/components/Palette.h"
#include "ui/components/Theme.h"
#include "ui/shell/StatusMenuRenderer.h"

namespace tolvane::ui {

namespace {

constexpr int buttonSide = 28;
constexpr double dotRadius = 1.6;
constexpr double dotPitch = 5;

} // namespace

StatusMenuButton::StatusMenuButton(AppModel& model, MenuBarActions actions, QWidget* parent)
    : QAbstractButton(parent), menu_(std::make_unique<QMenu>()),
      renderer_(std::make_unique<StatusMenuRenderer>(model, std::move(actions), *menu_)) {
    setAccessibleName(accessibleTitle);
    setToolTip(accessibleTitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menu_->setAccessibleName(QStringLiteral("Tolvane"));
    connect(this, &QAbstractButton::clicked, this, &StatusMenuButton::openMenu);
    // Items are read from the model at every opening, as the tray's are.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { renderer_->render(); });
    // The open fill depends on the menu's visibility; update() only queues the paint, so it runs
    // once the menu is hidden.
    connect(menu_.get(), &QMenu::aboutToHide, this, qOverload<>(&QWidget::update));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    renderer_->render();
}

// Defined here because deleting through the unique_ptr members needs the complete types, which the
// header only forward-declares.
StatusMenuButton::~StatusMenuButton() {
    // The menu's submenus go with the renderer, before the menu.
    renderer_.reset();
}

void StatusMenuButton::openMenu() {
    if (menu_->isVisible())
        return;
    // popup() returns without waiting for a choice, so the update below can show the open fill. At
    // height 28 the menu's corner is at y = 32.
    menu_->popup(mapToGlobal(QPoint(0, height() + 4)));
    update();
}

QSize StatusMenuButton::sizeHint() const {
    return {buttonSide, buttonSide};
}

void StatusMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1-pixel outline inside the widget: 0.5 to 27.5 at
    // width 28.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool open = menu_->isVisible();
    painter.setPen(QPen(Palette::hairline().current(), 1));
    painter.setBrush((open || isDown()) ? Palette::fillStrong().current()
                     : hovering_        ? Palette::fill().current()
                                        : Qt::transparent);
    painter.drawEllipse(bounds);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::inkSecondary().current());
    const QPointF centre = bounds.center();
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(QPointF(centre.x() + i * dotPitch, centre.y()), dotRadius, dotRadius);
    if (hasFocus() && keyboardFocus_) {
        painter.setPen(QPen(Palette::accent().current(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds.adjusted(1, 1, -1, -1));
    }
}

void StatusMenuButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StatusMenuButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StatusMenuButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // A mouse click draws no focus ring. The flag outlives the focus, hence the hasFocus() test in
    // paintEvent.
    keyboardFocus_ =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

} // namespace tolvane::ui
