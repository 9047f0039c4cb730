#include "ui/onboarding/ActionFooter.h"

#include <algorithm>

#include <QBoxLayout>
#include <QPainter>

#include "ui/components/Palette.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

// The page's own side padding, so the actions line up with the step above them.
constexpr int sidePadding = 48;

// The box layout under `root` that holds `widget` directly, and where.
QBoxLayout* layoutHolding(QLayout* root, const QWidget* widget, int& index) {
    if (!root)
        return nullptr;
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        if (item->widget() == widget) {
            if (auto* box = qobject_cast<QBoxLayout*>(root)) {
                index = i;
                return box;
            }
            return nullptr;
        }
        if (QBoxLayout* found = layoutHolding(item->layout(), widget, index))
            return found;
    }
    return nullptr;
}

} // namespace

ActionFooter::ActionFooter(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(sidePadding, 10, sidePadding, 10);
    row_->setSpacing(0);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    hide();
}

void ActionFooter::setColumn(int left, int width) {
    columnLeft_ = left;
    columnWidth_ = width;
    applyColumn();
}

void ActionFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyColumn();
}

void ActionFooter::applyColumn() {
    // The panel's width, also while hidden (a hidden widget keeps a stale size).
    const int across = parentWidget() ? parentWidget()->width() : width();
    const int right = columnWidth_ > 0 ? std::max(0, across - columnLeft_ - columnWidth_) : sidePadding;
    const QMargins margins = row_->contentsMargins();
    if (margins.left() != columnLeft_ || margins.right() != right)
        row_->setContentsMargins(columnLeft_, margins.top(), right, margins.bottom());
}

void ActionFooter::pin(QWidget* actions) {
    if (!actions || actions == held_)
        return;
    release();
    QWidget* owner = actions->parentWidget();
    int index = -1;
    QBoxLayout* home = owner ? layoutHolding(owner->layout(), actions, index) : nullptr;
    if (!home)
        return;
    home_ = home;
    homeIndex_ = index;
    homeStretch_ = home->stretch(index);
    homeAlignment_ = home->itemAt(index)->alignment();
    home->removeWidget(actions);
    held_ = actions;
    actions->setParent(this);
    row_->addWidget(actions, 1);
    actions->show();
    show();
}

void ActionFooter::release() {
    if (!held_) {
        hide();
        return;
    }
    QWidget* actions = held_;
    held_ = nullptr;
    row_->removeWidget(actions);
    if (home_) {
        actions->setParent(home_->parentWidget());
        home_->insertWidget(std::min(homeIndex_, static_cast<int>(home_->count())), actions, homeStretch_,
                            homeAlignment_);
        actions->show();
    } else {
        // The step it came from is gone, and the actions with it.
        actions->deleteLater();
    }
    home_ = nullptr;
    hide();
}

void ActionFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On the panel's canvas, with a hairline where the scrolled step passes under it.
    painter.fillRect(rect(), Palette::canvas().current());
    painter.fillRect(QRect(0, 0, width(), 1), Palette::hairline().current());
}

} // namespace tolvane::ui
