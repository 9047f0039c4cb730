#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

class QBasicTimer;
class QVariantAnimation;

namespace tolvane::ui {

// An on/off switch tinted with the accent. Its label is hidden from view (the row's own title
// stands beside it) but is the control's accessible name. It reports only what the user does
// (`clicked(bool)` / `toggled` after a click); setChecked from a model redraw animates nothing
// and reports nothing through `clicked`.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& hiddenLabel, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the knob stands, 0 (off) to 1 (on); an animation moves it after a click.
    double knobPosition() const { return knob_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void settleKnob(bool animated);

    double knob_ = 0.0;
    QVariantAnimation* animation_ = nullptr;
};

// A row of mutually exclusive segments, the selected one filled and tinted with the accent. The
// picker's label is its accessible name; each segment is a checkable button named by its title.
// `activated` fires only on the user's choice (click, arrow keys on a focused segment), never
// when setCurrentIndex mirrors the model. An index of -1 shows no selection.
class SegmentedPicker final : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(const QString& label, QWidget* parent = nullptr);

    void setOptions(const QStringList& titles);
    QStringList options() const { return titles_; }
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    // Caps the picker's width, as a design allows (e.g. "at most 340 points wide").
    void setMaximumPickerWidth(int width);

    QAbstractButton* segment(int index) const;

    QSize sizeHint() const override;

signals:
    void activated(int index);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);
    void restyle();

    QStringList titles_;
    QList<QAbstractButton*> segments_;
    int current_ = -1;
};

// An indeterminate progress ring. It turns only while it is visible and reduce motion is off;
// with reduce motion it shows a still ring. It is announced as a busy indicator named by its label.
class BusySpinner final : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(const QString& label, QWidget* parent = nullptr, int diameter = 16);

    QSize sizeHint() const override { return {diameter_, diameter_}; }
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void updateTimer();

    int diameter_;
    int angle_ = 0;
    int timerId_ = 0;
};

} // namespace tolvane::ui
