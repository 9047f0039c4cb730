#include "ui/components/Buttons.h"

#include "ui/components/Shapes.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace tolvane::ui {

namespace {
constexpr double cornerRadius = 11;
constexpr int labelPixels = 13;
} // namespace

ButtonLook buttonLook(ButtonKind kind, ButtonState state) {
    const bool lit = state.pressed || state.hovered;
    if (kind == ButtonKind::signal) {
        ButtonLook look{
            Palette::signal(), Palette::signalText(), ButtonLook::Gloss::whiteFade, 0.22, ButtonLook::Rim::white, 0.28,
            true, 1.0, QFont::DemiBold, 16, 34,
        };
        if (!state.enabled) {
            look.face = Palette::fillStrong();
            look.label = Palette::inkTertiary();
            look.glossTopOpacity = 0;
            look.rimOpacity = 0.10;
            look.opacity = 0.72;
        } else if (lit) {
            look.face = Palette::signalHover();
        }
        return look;
    }
    // The quiet face answers the pointer and the press even while disabled.
    return ButtonLook{
        lit ? ColorToken(Palette::fillStrong()) : ColorToken(Palette::fill()),
        state.enabled ? ColorToken(Palette::ink()) : ColorToken(Palette::inkTertiary()),
        ButtonLook::Gloss::surfaceSheen,
        0,
        ButtonLook::Rim::surfaceRim,
        1.0,
        false,
        state.enabled ? 1.0 : 0.65,
        QFont::Medium,
        14,
        32,
    };
}

StyledButton::StyledButton(ButtonKind kind, const QString& text, QWidget* parent)
    : QPushButton(text, parent), kind_(kind) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::system(labelPixels, buttonLook(kind_, {}).weight));
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

ButtonLook StyledButton::currentLook() const {
    return buttonLook(kind_, {isEnabled(), isDown(), hovering_});
}

QSize StyledButton::sizeHint() const {
    const ButtonLook look = currentLook();
    const QFontMetrics metrics(font());
    const QRect textBounds = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter, text());
    // A one-line label sits in the minimum height; a taller label grows the button.
    const int height = std::max(look.minimumHeight, textBounds.height() + 16);
    return {textBounds.width() + 2 * look.horizontalPadding, height};
}

void StyledButton::paintEvent(QPaintEvent*) {
    const ButtonLook look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);

    const QRectF bounds = QRectF(rect());
    const QPainterPath shape = continuousRoundedRect(bounds, cornerRadius);
    painter.fillPath(shape, look.face.current());
    if (look.gloss == ButtonLook::Gloss::surfaceSheen) {
        painter.fillPath(shape, Palette::surfaceSheen(bounds));
    } else if (look.glossTopOpacity > 0) {
        QLinearGradient gloss(bounds.topLeft(), bounds.bottomLeft());
        gloss.setColorAt(0, QColor::fromRgbF(1, 1, 1, static_cast<float>(look.glossTopOpacity)));
        gloss.setColorAt(0.55, QColor::fromRgbF(1, 1, 1, 0));
        gloss.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        painter.fillPath(shape, gloss);
    }

    // One point inside the edge: the stroke's centre runs half a point in.
    const QRectF rimBounds = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath rim = continuousRoundedRect(rimBounds, cornerRadius - 0.5);
    if (look.rim == ButtonLook::Rim::surfaceRim) {
        painter.strokePath(rim, QPen(QBrush(Palette::surfaceRim(bounds)), 1.0));
    } else {
        painter.save();
        if (look.rimAdds)
            painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.strokePath(rim, QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(look.rimOpacity)), 1.0));
        painter.restore();
    }

    painter.setPen(look.label.current());
    painter.setFont(font());
    painter.drawText(bounds.adjusted(look.horizontalPadding, 0, -look.horizontalPadding, 0), Qt::AlignCenter, text());

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.strokePath(continuousRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1.5),
                           QPen(Palette::accent().current(), 1.5));
    }
}

void StyledButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QPushButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void StyledButton::hideEvent(QHideEvent* event) {
    // A button shown again starts unhovered, as when it first appeared.
    hovering_ = false;
    QPushButton::hideEvent(event);
}

void StyledButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        updateGeometry();
        update();
    }
    QPushButton::changeEvent(event);
}

PlainButton::PlainButton(const QString& text, QFont font, ColorToken color, QWidget* parent)
    : QPushButton(text, parent), color_(color) {
    setFont(font);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_.current());
    painter.setOpacity(isDown() ? 0.6 : 1.0);
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(Palette::accent().current(), 1.0));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace tolvane::ui
