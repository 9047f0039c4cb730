/*
 * Draws and drives small controls by hand: an on/off switch with a sliding knob, a row of
 * exclusive segments, and a turning busy ring. Each keeps a little state of its own (knob
 * position, chosen index, angle) from which the picture is derived, and changes to it end in
 * update(). The switch and the picker keep changes made by the program apart from those of the
 * user: the former jump or stay silent, the latter animate or emit activated().
 * Theme::reduceMotion() stops the movement of the knob and the ring.
 */
#include "ui/components/Controls.h"

#include "ui/components/Buttons.h"
#include "ui/components/Motion.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tolvane::ui {

namespace {

constexpr int switchWidth = 38;
constexpr int switchHeight = 22;
constexpr int knobInset = 2;

void paintFocusRing(QPainter& painter, const QPainterPath& shape) {
    QColor ring = Palette::accent().current();
    ring.setAlphaF(0.55);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace

ToggleSwitch::ToggleSwitch(const QString& hiddenLabel, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(hiddenLabel);
    setAccessibleName(hiddenLabel);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return {switchWidth, switchHeight};
}

void ToggleSwitch::checkStateSet() {
    // A redraw from the model: the knob jumps, since nothing the user did is being shown.
    QAbstractButton::checkStateSet();
    // Qt does not call this for the setChecked() made inside nextCheckState(), so a click does not
    // jump the knob before it is animated.
    settleKnob(false);
}

void ToggleSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    settleKnob(!Theme::instance().reduceMotion());
}

void ToggleSwitch::settleKnob(bool animated) {
    const double target = isChecked() ? 1.0 : 0.0;
    // An animation still running would overwrite the position set below, so it is stopped first.
    if (animation_) {
        animation_->stop();
    }
    if (!animated || !isVisible()) {
        knob_ = target;
        update();
        return;
    }
    if (!animation_) {
        animation_ = makeEaseOutAnimation(Palette::quickEaseOut(), this);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            knob_ = value.toDouble();
            update();
        });
    }
    // Starting from the present position rather than from an end keeps the knob steady when it is
    // switched back halfway: at 0.4 on its way to 1 it turns round at 0.4.
    animation_->setStartValue(knob_);
    animation_->setEndValue(target);
    animation_->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QRectF track = QRectF(0, 0, switchWidth, switchHeight).translated(0, (height() - switchHeight) / 2.0);
    const double radius = track.height() / 2.0;
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, radius, radius);

    // The track fades from the neutral fill to the accent as the knob travels.
    const QColor off = Palette::fillStrong().current();
    const QColor on = Palette::accent().current();
    // Linear blend by knob position: a channel going from 0.2 to 0.6 is 0.3 at knob_ 0.25. Alpha
    // is not blended, so the fill is opaque.
    const auto mix = [this](double a, double b) { return a + (b - a) * knob_; };
    const QColor fill = QColor::fromRgbF(static_cast<float>(mix(off.redF(), on.redF())),
                                         static_cast<float>(mix(off.greenF(), on.greenF())),
                                         static_cast<float>(mix(off.blueF(), on.blueF())));
    painter.fillPath(trackShape, fill);
    painter.setPen(QPen(Palette::hairline().current(), 1));
    painter.drawPath(trackShape);

    const double knobDiameter = track.height() - 2 * knobInset;
    // The knob is 22 - 4 = 18 wide and travels 38 - 4 - 18 = 16, so its left edge runs from 2 to
    // 18 and the inset is equal at both ends.
    const double travel = track.width() - 2 * knobInset - knobDiameter;
    const QRectF knob(track.left() + knobInset + travel * knob_, track.top() + knobInset, knobDiameter, knobDiameter);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knob);

    if (showsFocusRing(*this)) {
        QPainterPath ring;
        ring.addRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
        paintFocusRing(painter, ring);
    }
}

namespace {

// One segment of a picker: checkable, drawn as part of the row by its position in it.
class Segment final : public QPushButton {
public:
    Segment(const QString& title, QWidget* parent) : QPushButton(title, parent) {
        setCheckable(true);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Fonts::system(12, QFont::Medium));
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 24, std::max(26, metrics.height() + 10)};
    }
    QSize minimumSizeHint() const override {
        const QFontMetrics metrics(font());
        return {std::min(sizeHint().width(), metrics.averageCharWidth() * 3 + 16), sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) {
            painter.setOpacity(0.55);
        }
        const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
        QPainterPath shape = continuousRoundedRect(inner, 6);
        if (isChecked()) {
            painter.fillPath(shape, Palette::surface().current());
            painter.setPen(QPen(Palette::accent().current(), 1));
            painter.drawPath(shape);
        } else if (underMouse() && isEnabled()) {
            painter.fillPath(shape, Palette::fillStrong().current());
        }
        painter.setPen(isChecked() ? Palette::accent().current() : Palette::ink().current());
        const QFontMetrics metrics(font());
        painter.drawText(inner, Qt::AlignCenter, metrics.elidedText(text(), Qt::ElideRight, static_cast<int>(inner.width()) - 8));
        if (showsFocusRing(*this)) {
            paintFocusRing(painter, continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7));
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Arrow keys move the choice along the row, as a platform segmented control does.
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            // Left to QPushButton, the arrows would move the focus without choosing. Ignored, the
            // event goes on to the parent, where SegmentedPicker::keyPressEvent() does both.
            event->ignore();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace

SegmentedPicker::SegmentedPicker(const QString& label, QWidget* parent) : QWidget(parent) {
    setAccessibleName(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_StyledBackground, false);
}

void SegmentedPicker::setOptions(const QStringList& titles) {
    // The same titles keep their segments, and with them the keyboard focus.
    if (titles == titles_) {
        return;
    }
    titles_ = titles;
    for (QAbstractButton* old : segments_) {
        // A segment's own click may lead here through activated(), so it must outlive its signal;
        // hiding takes it off the row at once.
        old->deleteLater();
        old->hide();
    }
    segments_.clear();
    for (int index = 0; index < titles.size(); ++index) {
        auto* segment = new Segment(titles.at(index), this);
        connect(segment, &QAbstractButton::clicked, this, [this, index] { choose(index); });
        layout()->addWidget(segment);
        segments_.push_back(segment);
    }
    // The choice is kept by position, not by title: index 2 survives a new list of three but is
    // cleared by a list of two.
    if (current_ >= titles.size()) {
        current_ = -1;
    }
    restyle();
    updateGeometry();
}

void SegmentedPicker::setCurrentIndex(int index) {
    // Anything out of range means no choice, stored as -1. No signal is sent, so a model may set
    // this without hearing itself.
    current_ = index >= 0 && index < titles_.size() ? index : -1;
    restyle();
}

void SegmentedPicker::setMaximumPickerWidth(int width) {
    setMaximumWidth(width);
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return index >= 0 && index < segments_.size() ? segments_.at(index) : nullptr;
}

QSize SegmentedPicker::sizeHint() const {
    // The 4 is the layout's 2 pixel margin on both sides; 30 is the least segment height, 26, plus
    // the same.
    int width = 4;
    int height = 30;
    for (QAbstractButton* segment : segments_) {
        width += segment->sizeHint().width();
        height = std::max(height, segment->sizeHint().height() + 4);
    }
    return {width, height};
}

void SegmentedPicker::choose(int index) {
    const bool changed = index != current_;
    current_ = index;
    // Needed even when the index is unchanged: clicking a checkable button toggles it, so a click
    // on the chosen segment has just unchecked it and this checks it again.
    restyle();
    if (changed) {
        emit activated(index);
    }
}

void SegmentedPicker::restyle() {
    for (int index = 0; index < segments_.size(); ++index) {
        segments_.at(index)->setChecked(index == current_);
    }
    update();
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // The step counts from the focused segment, not the chosen one, and -1 means that none has the
    // focus.
    const int focused = static_cast<int>(segments_.indexOf(qobject_cast<QAbstractButton*>(focusWidget())));
    if (step == 0 || focused < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The ends do not wrap: of three segments, Right on index 2 stays at 2, and choose() then
    // emits nothing if it was already chosen.
    const int next = std::clamp(focused + step, 0, static_cast<int>(segments_.size()) - 1);
    // A Tab reason makes this count as keyboard focus, so the ring follows the arrows.
    segments_.at(next)->setFocus(Qt::TabFocusReason);
    choose(next);
}

void SegmentedPicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QWidget::changeEvent(event);
}

BusySpinner::BusySpinner(const QString& label, QWidget* parent, int diameter)
    : QWidget(parent), diameter_(std::max(8, diameter)) {
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        updateTimer();
        update();
    });
}

bool BusySpinner::isTurning() const {
    return timerId_ != 0;
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void BusySpinner::updateTimer() {
    const bool turn = isVisible() && !Theme::instance().reduceMotion();
    if (turn && timerId_ == 0) {
        timerId_ = startTimer(1000 / 30);
    } else if (!turn && timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QWidget::timerEvent(event);
        return;
    }
    // Thirty steps of 12 degrees make a turn; at 1000 / 30 = 33 ms each, that is about one second.
    angle_ = (angle_ + 12) % 360;
    update();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = std::max(1.5, diameter_ / 8.0);
    // Inset by half the stroke so that its outer edge stays within the diameter: at 16 the stroke
    // is 2 and the inset 1.
    const QRectF ring = QRectF(0, 0, diameter_, diameter_).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2)
                            .translated((width() - diameter_) / 2.0, (height() - diameter_) / 2.0);
    QColor track = Palette::inkTertiary().current();
    track.setAlphaF(0.25);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(ring);
    // At angle_ 0 the arc starts at the top and runs 100 degrees clockwise; one step later it
    // starts at 90 - 12 = 78. With reduced motion it rests where it stopped.
    painter.setPen(QPen(Palette::inkSecondary().current(), stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(ring, (90 - angle_) * 16, -100 * 16);
}

} // namespace tolvane::ui
