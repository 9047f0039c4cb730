#include "ui/onboarding/ActionFooter.h"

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
    row_->setContentsMargins(sidePadding, 12, sidePadding, 14);
    row_->setSpacing(0);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    hide();
}

void ActionFooter::setTrailingInset(int inset) {
    const QMargins margins = row_->contentsMargins();
    if (margins.right() != sidePadding + inset)
        row_->setContentsMargins(margins.left(), margins.top(), sidePadding + inset, margins.bottom());
}

void ActionFooter::pin(QWidget* actions, int maximumWidth) {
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
    actions->setMaximumWidth(maximumWidth);
    // As wide as the page, up to its limit, centred: the spaces on either side take only what
    // the limit leaves over.
    row_->addStretch(1);
    row_->addWidget(actions, 1000);
    row_->addStretch(1);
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
    while (QLayoutItem* spacer = row_->takeAt(0))
        delete spacer;
    actions->setMaximumWidth(QWIDGETSIZE_MAX);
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
