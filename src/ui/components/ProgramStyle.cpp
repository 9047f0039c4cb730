/*
 * Restyles scroll bars, combo boxes, menus and splitter handles on top of Qt's Fusion style,
 * taking colours from Palette while painting. Each override deals with the elements it knows and
 * passes the rest to QProxyStyle, so whatever is not named here keeps Fusion's look. One function
 * works out the scroll bar's geometry for drawing, hit testing and sub-control queries alike, so
 * the thumb that is seen is also the thumb that reacts. The lit states rely on the hover events
 * that polish turns on, and install sets the style for the whole application.
 */
#include "ui/components/ProgramStyle.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace tolvane::ui {

namespace {

constexpr int scrollBarThickness = 10;
// Both the reported metric and scrollBarPart use this, so Qt and the drawing agree on the shortest
// thumb.
constexpr int scrollBarMinimumThumb = 32;
// Trimmed from each side when painting only: a bar 10 thick shows a thumb 6 thick, while the full
// 10 can be grabbed.
constexpr double thumbInset = 2;
constexpr double comboRadius = 8;
constexpr int comboHeight = 30;
// The chevrons, the arrow's rectangle, the text field and the size hint all reckon with this
// width; a separate number in one of them would let text run under the chevrons.
constexpr int comboArrowWidth = 26;

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

// The scroll bar is a thumb on an empty track: no arrow steppers, no groove of its own.
QRect scrollBarPart(const QStyleOptionSlider& option, QStyle::SubControl part) {
    const bool horizontal = option.orientation == Qt::Horizontal;
    const QRect bounds = option.rect;
    const int length = horizontal ? bounds.width() : bounds.height();
    // Widened before subtracting, because a large maximum less a negative minimum can overflow an
    // int.
    const qint64 range = static_cast<qint64>(option.maximum) - option.minimum;
    int thumb = length;
    // The thumb's share of the track is the page's share of the whole document: length 200, range
    // 300 and page 100 give 200 * 100 / 400 = 50. With no range it fills the track.
    if (range > 0)
        thumb = static_cast<int>(static_cast<qint64>(length) * option.pageStep / (range + option.pageStep));
    // The minimum is applied first and the track's length caps it, so a track of 20 gets a thumb
    // of 20, not 32.
    thumb = std::clamp(std::max(thumb, scrollBarMinimumThumb), 0, length);
    // The thumb's start can travel only length - thumb: with 200 and 50, a slider halfway along
    // starts at 75. sliderPosition follows the drag even where the value is updated only on
    // release.
    const int start = QStyle::sliderPositionFromValue(option.minimum, option.maximum, option.sliderPosition,
                                                      length - thumb, option.upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(bounds.x() + from, bounds.y(), size, bounds.height())
                          : QRect(bounds.x(), bounds.y() + from, bounds.width(), size);
    };
    // The slider and the two page areas tile the track without overlap: start 75, thumb 50 and
    // length 200 give 0 to 75, 75 to 125 and 125 to 200. The arrow buttons fall to the default and
    // get an empty rectangle.
    switch (part) {
    case QStyle::SC_ScrollBarSlider:
        return along(start, thumb);
    case QStyle::SC_ScrollBarSubPage:
        return along(0, start);
    case QStyle::SC_ScrollBarAddPage:
        return along(start + thumb, length - start - thumb);
    case QStyle::SC_ScrollBarGroove:
        return bounds;
    default:
        return {};
    }
}

void drawScrollBar(const QStyleOptionSlider& option, QPainter& painter) {
    // With nothing to scroll the thumb would fill the track, so none is drawn.
    if (option.maximum <= option.minimum)
        return;
    const QRectF thumb =
        QRectF(scrollBarPart(option, QStyle::SC_ScrollBarSlider)).adjusted(thumbInset, thumbInset, -thumbInset, -thumbInset);
    // Three strengths: 0.9 when the pointer is on the thumb or holds it, 0.7 when it is elsewhere
    // on the bar, 0.5 at rest.
    const bool engaged = option.activeSubControls.testFlag(QStyle::SC_ScrollBarSlider) &&
                         option.state.testAnyFlags(QStyle::State_MouseOver | QStyle::State_Sunken);
    const bool overBar = option.state.testFlag(QStyle::State_MouseOver);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(capsule(thumb),
                     withAlpha(Palette::inkTertiary().current(), engaged ? 0.9 : overBar ? 0.7 : 0.5));
    painter.restore();
}

void drawComboFace(const QStyleOptionComboBox& option, QPainter& painter) {
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    // State_On marks an open popup, so the face stays lit while the list is showing, even with the
    // pointer gone.
    const bool lit =
        enabled && option.state.testAnyFlags(QStyle::State_MouseOver | QStyle::State_On | QStyle::State_Sunken);
    // Half a point in, the rim's one-point stroke falls wholly inside the option's rectangle.
    const QRectF bounds = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(bounds, comboRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(enabled ? 1.0 : 0.65);
    painter.fillPath(shape, (lit ? Palette::fillStrong() : Palette::fill()).current());
    painter.fillPath(shape, Palette::surfaceSheen(bounds));
    painter.strokePath(shape, QPen(QBrush(Palette::surfaceRim(bounds)), 1.0));
    // Up and down chevrons: the menu opens over the current choice.
    const QPointF centre(bounds.right() - comboArrowWidth / 2.0, bounds.center().y());
    QPen pen(enabled ? Palette::inkSecondary().current() : Palette::inkTertiary().current(), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({centre + QPointF(-3.5, -2), centre + QPointF(0, -5.5), centre + QPointF(3.5, -2)}));
    painter.drawPolyline(QPolygonF({centre + QPointF(-3.5, 2), centre + QPointF(0, 5.5), centre + QPointF(3.5, 2)}));
    // The ring is for focus that came by keyboard; a click leaves the face without one. Its stroke
    // of 2, centred 1 inside the edge, covers the outer 2 points.
    if (option.state.testFlag(QStyle::State_HasFocus) && option.state.testFlag(QStyle::State_KeyboardFocusChange)) {
        painter.setOpacity(1.0);
        painter.strokePath(continuousRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), comboRadius - 1),
                           QPen(Palette::accent().current(), 2.0));
    }
    painter.restore();
}

// The action a menu item's option draws, found by its place in the menu.
const QAction* menuActionAt(const QWidget* widget, const QRect& rect) {
    const auto* menu = qobject_cast<const QMenu*>(widget);
    // Null when the widget is no menu or no action lies there, so callers must test the result.
    return menu ? menu->actionAt(rect.center()) : nullptr;
}

void drawMenuCheckBox(const QStyleOption& option, QPainter& painter) {
    const QRectF box = QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool on = option.state.testFlag(QStyle::State_On);
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? Palette::accent().current() : Palette::inkTertiary().current());
        painter.drawRoundedRect(box, 3, 3);
        // The tick grows with the box but never gets thinner than 1.5: a box 14 wide gets a stroke
        // of 2.
        QPen tick(Palette::canvas().current(), std::max(1.5, box.width() / 7));
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        QPainterPath mark;
        // The tick's three points are fractions of the box, so it keeps its shape at any indicator
        // size.
        mark.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
        mark.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.71);
        mark.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.31);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    } else {
        painter.setPen(
            QPen(enabled ? ProgramStyle::menuIndicatorEdge() : Palette::inkTertiary().current(), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 3, 3);
    }
    painter.restore();
}

} // namespace

QColor ProgramStyle::menuBackground() {
    return Palette::surface().current();
}

QColor ProgramStyle::menuEdge() {
    // Mixed from the menu's own background, so the edge follows it when the appearance changes;
    // the separator below uses a smaller share of ink and comes out a little fainter.
    return mixColors(menuBackground(), Palette::inkTertiary().current(), 0.6);
}

QColor ProgramStyle::menuSeparator() {
    return mixColors(menuBackground(), Palette::inkTertiary().current(), 0.5);
}

QColor ProgramStyle::menuIndicatorEdge() {
    return Palette::inkSecondary().current();
}

// QProxyStyle takes ownership of the Fusion style made here.
ProgramStyle::ProgramStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ProgramStyle::install() {
    // Widget styles need a QApplication; with none, or with a plain core application, this does
    // nothing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // A repeated call keeps the installed style instead of replacing it and polishing every widget
    // again.
    if (qobject_cast<ProgramStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new ProgramStyle());
}

int ProgramStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarThickness;
    case PM_ScrollBarSliderMin:
        return scrollBarMinimumThumb;
    case PM_SplitterWidth:
        return 12;
    case PM_ScrollView_ScrollBarSpacing:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int ProgramStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ScrollBar_ContextMenu:
        return 0;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect ProgramStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                   const QWidget* widget) const {
    if (control == CC_ScrollBar)
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option))
            return scrollBarPart(*slider, sub);
    if (control == CC_ComboBox)
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            const QRect bounds = combo->rect;
            switch (sub) {
            case SC_ComboBoxArrow:
                // QRect::right() is the last column inside, hence the + 1: in a box 200 wide from
                // 0, the arrow starts at 199 - 26 + 1 = 174 and ends at 199.
                return QRect(bounds.right() - comboArrowWidth + 1, bounds.top(), comboArrowWidth, bounds.height());
            case SC_ComboBoxEditField:
                // The text starts 12 in and stops where the arrow begins; sizeFromContents adds
                // the same 12 and arrow width, so change them together.
                return bounds.adjusted(12, 2, -comboArrowWidth, -2);
            case SC_ComboBoxFrame:
                return bounds;
            default:
                break;
            }
        }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QStyle::SubControl ProgramStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                       const QPoint& point, const QWidget* widget) const {
    if (control == CC_ScrollBar)
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // The parts do not overlap, so their order cannot change the answer. Arrow buttons are
            // not tried, as they have no area.
            for (const SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
                if (scrollBarPart(*slider, part).contains(point))
                    return part;
            return SC_None;
        }
    return QProxyStyle::hitTestComplexControl(control, option, point, widget);
}

QSize ProgramStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                     const QWidget* widget) const {
    // Contents of 80 by 16 become 80 + 12 + 26 + 4 = 122 wide and, since 26 is below the minimum,
    // 30 tall. The 4 is spare room beyond the text field's insets.
    if (type == CT_ComboBox)
        return {contents.width() + 12 + comboArrowWidth + 4, std::max(comboHeight, contents.height() + 10)};
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

void ProgramStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                      const QWidget* widget) const {
    if (control == CC_ScrollBar)
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            drawScrollBar(*slider, *painter);
            return;
        }
    if (control == CC_ComboBox)
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            // An editable box goes on to Fusion's drawing, though its rectangles still come from
            // subControlRect above.
            if (!combo->editable) {
                drawComboFace(*combo, *painter);
                return;
            }
        }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void ProgramStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
    case CE_Splitter: {
        // The gap stays the page's own: a short accent grip shows only while the pointer is on
        // it (the cursor already says it can be dragged), never as a stray mark at rest.
        const bool lit = option->state.testAnyFlags(State_MouseOver | State_Sunken);
        if (!lit)
            return;
        // A horizontal splitter has upright handles between its panes, so its grip is tall, 4 by
        // 32; a vertical one gets 32 by 4.
        const bool horizontal = option->state.testFlag(State_Horizontal);
        const QPointF centre = QRectF(option->rect).center();
        const QSizeF grip = horizontal ? QSizeF(4, 32) : QSizeF(32, 4);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(capsule(QRectF(centre - QPointF(grip.width() / 2, grip.height() / 2), grip)),
                          Palette::accent().current());
        painter->restore();
        return;
    }
    case CE_ComboBoxLabel:
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            // Asking subControlRect keeps the text inside the same field that layout uses, clear
            // of the chevrons; longer text is elided to that width.
            const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
            painter->save();
            painter->setPen((combo->state.testFlag(State_Enabled) ? Palette::ink() : Palette::inkTertiary()).current());
            const QString text = combo->fontMetrics.elidedText(combo->currentText, Qt::ElideRight, field.width());
            painter->drawText(field, Qt::AlignLeft | Qt::AlignVCenter, text);
            painter->restore();
            return;
        }
        break;
    case CE_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // Only real menus get this line, inset 8 at both ends, so 200 wide leaves 184;
            // separators drawn for other widgets stay with the base style.
            if (item->menuItemType == QStyleOptionMenuItem::Separator && qobject_cast<const QMenu*>(widget)) {
                const QRect line = item->rect;
                painter->fillRect(QRect(line.left() + 8, line.center().y(), line.width() - 16, 1),
                                  menuSeparator());
                return;
            }
            const QAction* action = menuActionAt(widget, item->rect);
            if (action && action->property(menuLabelProperty).toBool()) {
                // Read, never chosen: the text in the secondary ink of the appearance, not the
                // greyed look of a command that cannot run now.
                QStyleOptionMenuItem label(*item);
                // These changes go to a copy of the option. Marked enabled and not selected, the
                // label gets neither the greyed look nor a highlight under the pointer.
                label.state |= State_Enabled;
                label.state &= ~(State_Selected | State_Sunken);
                label.palette.setCurrentColorGroup(QPalette::Active);
                const QColor ink = Palette::inkSecondary().current();
                // The ink is set for each group and text role, so it holds whichever of them the
                // base style reads.
                for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                    for (const auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
                        label.palette.setColor(group, role, ink);
                QProxyStyle::drawControl(element, &label, painter, widget);
                return;
            }
        }
        break;
    // Drawing nothing here keeps the track empty if one of these pieces is asked for by itself.
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
    case CE_ScrollBarAddPage:
    case CE_ScrollBarSubPage:
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ProgramStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (element == PE_PanelScrollAreaCorner)
        return; // the corner between two bars is the page's own background
    // Outside a QMenu these elements keep Fusion's look, so an ordinary check box is not affected.
    if (qobject_cast<const QMenu*>(widget)) {
        switch (element) {
        case PE_PanelMenu:
            painter->fillRect(option->rect, menuBackground());
            // The panel needs the edge as well, drawn after the fill so that the background does
            // not cover it.
            [[fallthrough]];
        case PE_FrameMenu:
            painter->save();
            painter->setPen(QPen(menuEdge(), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter->restore();
            return;
        case PE_IndicatorCheckBox:
            drawMenuCheckBox(*option, *painter);
            return;
        default:
            break;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ProgramStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // The thumb brightens under the pointer and the grip lights up, which needs hover events.
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QSplitterHandle*>(widget) || qobject_cast<QComboBox*>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

} // namespace tolvane::ui
