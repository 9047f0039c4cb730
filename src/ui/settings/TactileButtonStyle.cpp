/*
 * Draws the sign-in screen's two kinds of button and supplies their fonts. In the solid button,
 * pointer, press and enabled changes lead to retarget(), which picks a target look and starts an
 * animation; every tick blends current_ between from_ and to_ and asks for a repaint. Painting
 * then sends the face straight to the widget when the look is at rest, or through an offscreen
 * image that is brightened and scaled. The text link keeps no such state and repaints directly
 * from its hover and down flags.
 */
#include "ui/settings/TactileButtonStyle.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/components/Buttons.h"
#include "ui/components/Motion.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

// With the default brighten of 0.05, a press gives {-0.05, 0.985} and a hover {0.05, 1}. The last
// case, {0, 1}, is the resting look that paintEvent draws without a layer.
TactileButtonStyle::Look TactileButtonStyle::look(bool pressed, bool hovering) const {
    if (pressed)
        return {-brighten, pressedScale};
    if (hovering)
        return {brighten, 1};
    return {0, 1};
}

void addBrightness(QImage& image, double amount) {
    if (amount == 0 || image.isNull())
        return;
    // The loop reads each scan line as 32-bit QRgb with premultiplied channels, so other formats
    // are converted first; the caller's image then keeps the new format.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // On the 0 to 255 scale, 0.05 gives 12.75, rounded to 13.
    const int step = static_cast<int>(std::lround(amount * 255));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // Premultiplied: the step is scaled by coverage and a channel never exceeds alpha.
            const int delta = step * alpha / 255;
            // With step 13 and alpha 128, delta is 6, so a channel of 125 would reach 131 and is
            // held at 128. The lower bound does the same for darkening, where delta is negative.
            auto channel = [&](int value) { return std::clamp(value + delta, 0, alpha); };
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
}

QFont signInFont(double pixels, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Point sizes take fractions; at the logical 96 dots per inch a pixel is 0.75 points.
    font.setPointSizeF(pixels * 0.75);
    font.setWeight(weight);
    return font;
}

QFont signInSerifFont(double pixels, QFont::Weight weight) {
    QFont font;
    font.setFamilies({QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    // 15 pixels become 11.25 points, by the same rule as in signInFont.
    font.setPointSizeF(pixels * 0.75);
    font.setWeight(weight);
    return font;
}

// ---- TactileButton ----

TactileButton::TactileButton(const QString& accessibleTitle, Face face, int height, QWidget* parent)
    : QAbstractButton(parent), face_(std::move(face)), height_(height) {
    setText(accessibleTitle);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The fixed vertical policy holds the height at height_, while the width may grow past the
    // hint of 160 or shrink to the minimum of 60.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_ = makeEaseOutAnimation({TactileButtonStyle::hoverSeconds}, this);
    // The animated value is only the progress from 0 to 1, so one animation can drive brightness
    // and scale together.
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double p = value.toDouble();
        current_.brightness = from_.brightness + (to_.brightness - from_.brightness) * p;
        current_.scale = from_.scale + (to_.scale - from_.scale) * p;
        update();
    });
    // isDown() already has its new value when these signals arrive, so retarget() can read it
    // instead of being told.
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(TactileButtonStyle::pressSeconds); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(TactileButtonStyle::pressSeconds); });
}

QSize TactileButton::sizeHint() const { return {160, height_}; }
QSize TactileButton::minimumSizeHint() const { return {60, height_}; }

// Works out the target from the button's present state. A disabled button counts as neither
// pressed nor hovered, so it goes to the resting look.
void TactileButton::retarget(double seconds) {
    const TactileButtonStyle::Look target = style_.look(isDown() && isEnabled(), hovering_ && isEnabled());
    // Already there or on the way: restarting would only prolong the movement.
    if (target == to_ && (animation_->state() == QAbstractAnimation::Running || current_ == target))
        return;
    // Starting from the look now on screen avoids a jump when an animation is interrupted: leaving
    // at brightness 0.025 fades from 0.025, not from 0.05. Both ends must be set before start(),
    // because the value handler reads them.
    from_ = current_;
    to_ = target;
    animation_->stop();
    // No animation will tick here, so the look is set at once and the repaint requested directly.
    if (Theme::instance().reduceMotion()) {
        current_ = target;
        update();
        return;
    }
    animation_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
    animation_->start();
}

void TactileButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    retarget(TactileButtonStyle::hoverSeconds);
}

void TactileButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    retarget(TactileButtonStyle::hoverSeconds);
}

void TactileButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        retarget(TactileButtonStyle::hoverSeconds);
        // The face also depends on the enabled flag, so it needs a repaint even when retarget()
        // returns early.
        update();
    }
}

void TactileButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool enabledLook = isEnabled();
    if (current_.brightness == 0 && current_.scale == 1) {
        face_(painter, bounds, enabledLook, text());
    } else {
        const qreal ratio = devicePixelRatioF();
        // The layer is sized in device pixels to stay sharp: at ratio 2, a 160 × 40 button gets
        // 320 × 80. Setting the ratio on the image lets the face still paint in logical
        // coordinates.
        QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            // This painter must end before addBrightness touches the pixels, hence the inner
            // block.
            QPainter face(&layer);
            face.setRenderHint(QPainter::Antialiasing);
            face_(face, bounds, enabledLook, text());
        }
        addBrightness(layer, current_.brightness);
        const QPointF centre = QRectF(rect()).center();
        // Moves the centre to the origin and back around the scaling, so the face shrinks evenly:
        // at 0.985 a width of 160 loses 1.2 on each side.
        painter.translate(centre);
        painter.scale(current_.scale, current_.scale);
        painter.translate(-centre);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QPointF(0, 0), layer);
        // The focus ring below is drawn at full size, whatever the scale of the face.
        painter.resetTransform();
    }
    if (showsFocusRing(*this)) {
        painter.setPen(QPen(Palette::accent().current(), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole ring inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
}

// ---- LinkButton ----

namespace {
// Room around the words for the focus ring, so that it never touches the glyphs.
constexpr int linkRingInset = 4;
} // namespace

LinkButton::LinkButton(const QString& title, QFont font, ColorToken colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
    setText(title);
    setFont(font);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LinkButton::setColour(ColorToken colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up so that a fractional width is not cut off: 53.2 becomes 54, and 62 with the inset
    // on both sides.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * linkRingInset,
            static_cast<int>(std::ceil(metrics.height())) + 2 * linkRingInset};
}

void LinkButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void LinkButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isDown())
        painter.setOpacity(0.55);
    // Only a copy is underlined; the widget's own font, which sizeHint() measures, stays
    // unchanged.
    QFont drawn = font();
    drawn.setUnderline(hovering_ && isEnabled());
    painter.setFont(drawn);
    painter.setPen(colour_.current());
    painter.drawText(QRectF(rect()).adjusted(linkRingInset, linkRingInset, -linkRingInset, -linkRingInset),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (showsFocusRing(*this)) {
        // Undoes the dimming of a pressed link, so the ring keeps its full strength.
        painter.setOpacity(1);
        painter.setPen(QPen(Palette::accent().current(), 2));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

} // namespace tolvane::ui
