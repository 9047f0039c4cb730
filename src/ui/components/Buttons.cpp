#include "ui/components/Buttons.h"

#include "ui/components/Shapes.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace tolvane::ui {

namespace {
constexpr double cornerRadius = 11;
constexpr int labelPixels = 13;
constexpr int iconGap = 8;
// Room the plain button keeps around its label for its focus ring.
constexpr int plainRingInset = 4;
} // namespace

namespace {

// Remembers which widget the keyboard last gave the focus to (Tab, Shift-Tab, a mnemonic):
// focus from a click, from the window opening or from the program marks nothing.
class KeyboardFocusWatch final : public QObject {
public:
    static KeyboardFocusWatch& instance() {
        static auto* watch = [] {
            auto* made = new KeyboardFocusWatch();
            if (QCoreApplication* app = QCoreApplication::instance())
                app->installEventFilter(made);
            return made;
        }();
        return *watch;
    }
    const QWidget* focused() const { return focused_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                    reason == Qt::ShortcutFocusReason;
            focused_ = byKeyboard ? static_cast<QWidget*>(watched) : nullptr;
        }
        return false;
    }

private:
    QPointer<QWidget> focused_;
};

} // namespace

void trackKeyboardFocus() {
    KeyboardFocusWatch::instance();
}

bool showsFocusRing(const QWidget& widget) {
    // Only focus that the keyboard moved is marked: a screen that opens with a field or a
    // button focused, or a click, shows no ring; Tab does.
    return widget.hasFocus() && KeyboardFocusWatch::instance().focused() == &widget;
}

ButtonLook buttonLook(ButtonKind kind, ButtonState state) {
    const bool lit = state.pressed || state.hovered;
    if (kind == ButtonKind::signal || kind == ButtonKind::destructive) {
        // The destructive face is the light design's danger red in every appearance: light
        // words on it keep their contrast on a dark page as on a light one.
        const bool destructive = kind == ButtonKind::destructive;
        const QColor rest = destructive ? Palette::danger().in(AppearanceVariant::light) : Palette::signal();
        const QColor hover = destructive ? Palette::oklch(0.44, 0.17, 28) : Palette::signalHover();
        ButtonLook look{
            rest, Palette::signalText(), ButtonLook::Gloss::whiteFade, 0.22, ButtonLook::Rim::white, 0.28,
            true, 1.0, QFont::DemiBold, 16, 34,
        };
        if (!state.enabled) {
            look.face = Palette::fillStrong();
            look.label = Palette::inkTertiary();
            look.glossTopOpacity = 0;
            look.rimOpacity = 0.10;
            look.opacity = 0.72;
        } else if (lit) {
            look.face = hover;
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
    const int mark = icon().isNull() ? 0 : iconSize().width() + iconGap;
    return {textBounds.width() + mark + 2 * look.horizontalPadding, height};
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
    const QRectF content = bounds.adjusted(look.horizontalPadding, 0, -look.horizontalPadding, 0);
    if (icon().isNull()) {
        painter.drawText(content, Qt::AlignCenter, text());
    } else {
        // The mark sits before the words, the pair centred as one.
        const QSize mark = iconSize();
        const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
        const double pairWidth = mark.width() + iconGap + textWidth;
        const double left = content.left() + std::max(0.0, (content.width() - pairWidth) / 2);
        const QRectF markBounds(left, bounds.center().y() - mark.height() / 2.0, mark.width(), mark.height());
        // The marks are single-colour shapes: drawn in the label's colour, they read in every
        // appearance, where a mark drawn once in its own colour vanishes on a dark face.
        const qreal ratio = devicePixelRatioF();
        QPixmap tinted = icon().pixmap(mark, ratio);
        {
            QPainter tint(&tinted);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRect(QPoint(0, 0), tinted.size()), look.label.current());
        }
        const QSizeF drawn = QSizeF(tinted.size()) / tinted.devicePixelRatio();
        painter.drawPixmap(QRectF(markBounds.center().x() - drawn.width() / 2, markBounds.center().y() - drawn.height() / 2,
                                  drawn.width(), drawn.height()),
                           tinted, QRectF(QPointF(0, 0), QSizeF(tinted.size())));
        painter.drawText(QRectF(markBounds.right() + iconGap, bounds.top(), textWidth + 1, bounds.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

    if (showsFocusRing(*this)) {
        painter.setOpacity(1.0);
        painter.strokePath(continuousRoundedRect(bounds.adjusted(1, 1, -1, -1), cornerRadius - 1),
                           QPen(Palette::accent().current(), 2.0));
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
    return {metrics.horizontalAdvance(text()) + 2 * plainRingInset, metrics.height() + 2 * plainRingInset};
}

void PlainButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        update();
    QPushButton::changeEvent(event);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    // Disabled, the label takes the tertiary ink at the quiet style's disabled opacity, so an
    // action that cannot run ("Clear" on an empty notebook) does not look like one that can.
    painter.setPen(isEnabled() ? color_.current() : Palette::inkTertiary().current());
    painter.setOpacity(!isEnabled() ? 0.65 : isDown() ? 0.6 : 1.0);
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (showsFocusRing(*this)) {
        painter.setOpacity(1.0);
        painter.strokePath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6),
                           QPen(Palette::accent().current(), 2.0));
    }
}

} // namespace tolvane::ui
