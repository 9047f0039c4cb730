#pragma once

#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;

namespace tolvane::ui {

// The strip under the onboarding's scrolling panel that holds a step's actions while the step
// is taller than the panel, so that its way on is always in view without scrolling. The
// actions are borrowed: release() puts them back into their step, in their place, with their
// stretch and alignment. Hidden while it holds nothing.
class ActionFooter final : public QWidget {
public:
    explicit ActionFooter(QWidget* parent = nullptr);

    // Holds `actions` (a widget laid out in its step), at most `maximumWidth` wide and centred,
    // as the step's page is.
    void pin(QWidget* actions, int maximumWidth);
    void release();
    QWidget* held() const { return held_; }
    // The width the panel's scroll bar takes from the step beside it: the actions keep to the
    // step's column, not the panel's.
    void setTrailingInset(int inset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    QPointer<QWidget> held_;
    QPointer<QBoxLayout> home_;
    int homeIndex_ = -1;
    int homeStretch_ = 0;
    Qt::Alignment homeAlignment_;
};

} // namespace tolvane::ui
