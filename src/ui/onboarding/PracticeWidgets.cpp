#include "ui/onboarding/PracticeWidgets.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextCursor>

#include "app/AppModel.h"
#include "app/AppPreferences.h"
#include "dictation/DictationController.h"
#include "ui/components/Motion.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"
#include "ui/onboarding/PracticeTexts.h"

namespace tolvane::ui {

// ---- PracticeEditor ----

QSize PracticeEditor::sizeHint() const {
    const QSize hint = QPlainTextEdit::sizeHint();
    return {hint.width(), minimumHeight() > 0 ? minimumHeight() : hint.height()};
}

PracticeEditor::PracticeEditor(OnboardingSession& session, PracticeField field, const QString& name,
                               const QString& hint, Read read, Write write, QWidget* parent)
    : QPlainTextEdit(parent), session_(session), field_(field), read_(std::move(read)),
      write_(std::move(write)) {
    setAccessibleName(name);
    setAccessibleDescription(hint);
    setFont(Fonts::system(15));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    // The card or the mock window behind the field shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setBackgroundVisible(false);
    setPlainText(QString::fromStdString(read_()));
    moveCursor(QTextCursor::End);
    connect(this, &QPlainTextEdit::textChanged, this, &PracticeEditor::edited);
    connect(&session_, &OnboardingSession::changed, this, [this](OnboardingSession::Field changed) {
        if (changed == OnboardingSession::Field::focusedField)
            followFocus();
    });
}

void PracticeEditor::edited() {
    if (refreshing_)
        return;
    write_(toPlainText().toStdString());
    refresh();
}

void PracticeEditor::refresh() {
    const QString model = QString::fromStdString(read_());
    if (model == toPlainText())
        return;
    refreshing_ = true;
    setPlainText(model);
    moveCursor(QTextCursor::End);
    refreshing_ = false;
}

void PracticeEditor::followFocus() {
    if (session_.focusedField() == field_) {
        if (!hasFocus() && isVisible())
            setFocus(Qt::OtherFocusReason);
    } else if (hasFocus()) {
        clearFocus();
    }
}

void PracticeEditor::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (session_.focusedField() == field_ && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void PracticeEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    session_.setFocusedField(field_);
}

void PracticeEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // Another window taking the keyboard leaves the field focused inside ours.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason &&
        session_.focusedField() == field_)
        session_.setFocusedField(std::nullopt);
}

// ---- PracticeMessageLabel ----

PracticeMessageLabel::PracticeMessageLabel(OnboardingSession& session, QWidget* parent)
    : QLabel(parent), session_(session) {
    setFont(Fonts::system(11, QFont::Medium));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyColour();
    connect(&Theme::instance(), &Theme::changed, this, &PracticeMessageLabel::applyColour);
    setTextInteractionFlags(Qt::NoTextInteraction);
    showMessage();
    connect(&session_, &OnboardingSession::changed, this, [this](OnboardingSession::Field changed) {
        if (changed == OnboardingSession::Field::practiceMessage)
            showMessage();
    });
    connect(&session_, &OnboardingSession::practiceMessageAnnounced, this, &PracticeMessageLabel::announce);
}

void PracticeMessageLabel::applyColour() {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Palette::warning().current());
    setPalette(colours);
}

void PracticeMessageLabel::showMessage() {
    const QString text = session_.practiceMessage().value_or(QString());
    setText(text);
    // A name left by an earlier announcement would outlive its text.
    if (!accessibleName().isEmpty() && accessibleName() != text)
        setAccessibleName(QString());
    setVisible(!text.isEmpty());
}

void PracticeMessageLabel::announce(const QString& text) {
    if (!window() || !window()->isActiveWindow())
        return;
    if (accessibleName() != text) {
        setAccessibleName(text); // reports the change itself
        return;
    }
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

// ---- StepMarker ----

StepMarker::StepMarker(int number, QWidget* parent) : QWidget(parent), number_(number) {
    setFixedSize(26, 26);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void StepMarker::setState(bool done, bool current) {
    if (done == done_ && current == current_)
        return;
    done_ = done;
    current_ = current;
    update();
}

void StepMarker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor fill = done_      ? Palette::success().current()
                        : current_ ? Palette::accent().current()
                                   : Palette::fill().current();
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, 26, 26));
    if (done_) {
        const QPixmap check =
            tintedSymbol(QStringLiteral("checkmark"), 10, Palette::canvas().current(), devicePixelRatioF());
        painter.drawPixmap(QPointF(8, 8), check);
        return;
    }
    QFont font = Fonts::monospace(9, QFont::Bold);
    painter.setFont(font);
    painter.setPen(current_ ? Palette::canvas().current() : Palette::inkTertiary().current());
    painter.drawText(QRectF(0, 0, 26, 26), Qt::AlignCenter, QString::number(number_));
}

// ---- PracticeCard ----

PracticeCard::PracticeCard(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void PracticeCard::setLook(Look look) {
    look_ = std::move(look);
    update();
}

void PracticeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = look_.strokeWidth / 2;
    const QPainterPath shape =
        continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), look_.radius);
    QColor fill = look_.fill.current();
    fill.setAlphaF(static_cast<float>(fill.alphaF() * look_.fillOpacity));
    painter.fillPath(shape, fill);
    QColor stroke = look_.stroke.current();
    stroke.setAlphaF(static_cast<float>(stroke.alphaF() * look_.strokeOpacity));
    if (look_.strokeWidth > 0 && stroke.alpha() > 0)
        painter.strokePath(shape, QPen(stroke, look_.strokeWidth));
}

// ---- helpers ----

void fadeIn(QWidget& widget) {
    if (Theme::instance().reduceMotion())
        return;
    auto* effect = new QGraphicsOpacityEffect(&widget);
    effect->setOpacity(0);
    widget.setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(static_cast<int>(Palette::quickEaseOut().duration * 1000));
    animation->setEasingCurve(easeOutCurve());
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QWidget* target = &widget;
    // Queued: dropping the effect deletes the animation, which must first finish emitting.
    QObject::connect(
        animation, &QPropertyAnimation::finished, target,
        [target, effect] {
            if (target->graphicsEffect() == effect)
                target->setGraphicsEffect(nullptr); // painting without the effect costs nothing
        },
        Qt::QueuedConnection);
    animation->start();
}

void SlideInEffect::setProgress(double progress) {
    if (progress == progress_)
        return;
    progress_ = progress;
    update();
}

void SlideInEffect::draw(QPainter* painter) {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const qreal height = pixmap.height() / pixmap.devicePixelRatio();
    const qreal shift = -height * std::max(0.0, 1.0 - progress_);
    painter->save();
    painter->setClipRect(QRectF(offset, pixmap.deviceIndependentSize()), Qt::IntersectClip);
    painter->setOpacity(std::clamp(progress_, 0.0, 1.0));
    painter->drawPixmap(QPointF(offset) + QPointF(0, shift), pixmap);
    painter->restore();
}

void slideInFromTop(QWidget& widget, Spring spring) {
    if (Theme::instance().reduceMotion())
        return;
    auto* effect = new SlideInEffect(&widget);
    widget.setGraphicsEffect(effect);
    auto* animation = new SpringAnimation(spring, effect);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setProgress(value.toDouble()); });
    QWidget* target = &widget;
    // Queued: dropping the effect deletes the animation, which must first finish emitting.
    QObject::connect(
        animation, &QVariantAnimation::finished, target,
        [target, effect] {
            if (target->graphicsEffect() == effect)
                target->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
    animation->start();
}

} // namespace tolvane::ui
