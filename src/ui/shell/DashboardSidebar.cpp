/*
 * Lays out and paints the dashboard's sidebar, and reports which destination the user picked. A
 * click on a row or on the brand becomes one signal, destinationChosen; the click itself selects
 * nothing, so the highlight moves only when setSelected is called from outside. The widgets paint
 * themselves from palette tokens read at paint time, which is why a theme change needs just a
 * repaint. Size hints and paint code share the constants below and must change together. The rows
 * also supply their own accessible interface, so that screen readers learn of the selection.
 */
#include "ui/shell/DashboardSidebar.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

constexpr int rowInset = 12;
constexpr int rowSpacing = 12;
constexpr int rowSymbolWidth = 20;
constexpr int rowMinimumHeight = 40;
constexpr double rowRadius = 11;
constexpr int rowFontPixels = 15;

constexpr int brandInset = 8;
// This space is part of the brand button's own height, not a layout margin, so painting, the focus
// ring and the menu control's placement each have to subtract it.
constexpr int brandBottom = 24;
constexpr int brandMark = 30;
constexpr double brandMarkRadius = 9;
constexpr int brandSpacing = 12;

constexpr int statusMinimumHeight = 46;
constexpr int statusDot = 8;
constexpr int statusSpacing = 8;

QFont brandNameFont() { return Fonts::system(15, QFont::DemiBold); }
QFont brandTaglineFont() { return Fonts::system(10); }
QFont statusFont() { return Fonts::system(11, QFont::DemiBold); }
// Key names read in the system font everywhere the program shows one.
QFont shortcutFont() { return Fonts::system(10); }

// Keyboard focus shows as an accent ring just inside the shape, since the rows have no
// other pressed or focused look.
void paintFocusRing(QPainter& painter, const QRectF& bounds, double radius) {
    // The stroke is centred on its path: a pen of 2 on a path moved in by 1 covers the outer 2
    // pixels and is not clipped at the widget's edge. The radius shrinks by the same 1 so the
    // curves stay parallel.
    QPen pen(Palette::accent().current(), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRect(bounds.adjusted(1, 1, -1, -1), radius - 1));
}

// What assistive technologies read of a row: a button with its title that is selectable,
// and selected while its destination is shown.
class NavigationRowAccessible final : public QAccessibleWidget {
public:
    explicit NavigationRowAccessible(DashboardNavigationLabel* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QAccessible::State state() const override {
        // Starts from the base state so that focus, enabled and visibility flags are kept.
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row()->isSelected();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    // A press goes through click(), so it emits the same clicked signal as the mouse and leads to
    // the same navigation. Other actions, such as setting the focus, are left to the base class.
    void doAction(const QString& actionName) override {
        if (actionName == pressAction())
            row()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    // The cast is sound because the factory below creates this interface only for an object it has
    // already identified as a navigation row.
    DashboardNavigationLabel* row() const { return static_cast<DashboardNavigationLabel*>(widget()); }
};

// The ring shows for focus that came from the keyboard, not for the window's first focus or a click.
bool isKeyboardFocus(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Qt offers this factory objects of other classes too; returning null declines them and lets the
// other factories answer.
QAccessibleInterface* navigationRowAccessible(const QString&, QObject* object) {
    if (auto* row = qobject_cast<DashboardNavigationLabel*>(object))
        return new NavigationRowAccessible(row);
    return nullptr;
}

// A hairline across the footer, drawn at 0.72 of the token's opacity.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = Palette::hairline().current();
        // Scales the token's own alpha instead of replacing it: a token at 0.50 is drawn at 0.36.
        color.setAlphaF(color.alphaF() * 0.72);
        painter.fillRect(rect(), color);
    }
};

} // namespace

DashboardNavigationLabel::DashboardNavigationLabel(const NavigationItem& item, QWidget* parent)
    : QAbstractButton(parent), item_(item) {
    // The factory is global to the process, so a static initialiser installs it with the first row
    // and later rows skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(navigationRowAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setText(item.title);
    setAccessibleName(item.title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Colours are looked up in paintEvent, so a repaint is enough to take on the new theme. With
    // the row as context object, the connection ends when the row is destroyed.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QFont DashboardNavigationLabel::titleFont() const {
    return Fonts::system(rowFontPixels, selected_ ? QFont::Medium : QFont::Normal);
}

// The early return matters because the sidebar calls this on every row for each change; without
// it, unchanged rows would also report a state change to the screen reader.
void DashboardNavigationLabel::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    updateGeometry();
    update();
    // The event names which state changed, not its new value. A listener reads the value back
    // through state(), so selected_ must be set before this is sent.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void DashboardNavigationLabel::setHovering(bool hovering) {
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    update();
}

QSize DashboardNavigationLabel::sizeHint() const {
    // Measured in the medium weight so selecting a row never widens it.
    const QFontMetrics metrics(Fonts::system(rowFontPixels, QFont::Medium));
    // The fixed parts come to 12 + 20 + 12 + 12 = 56, so a title 70 wide asks for 126.
    const int width = rowInset + rowSymbolWidth + rowSpacing + metrics.horizontalAdvance(item_.title) + rowInset;
    return {width, std::max(rowMinimumHeight, metrics.height())};
}

QSize DashboardNavigationLabel::minimumSizeHint() const {
    // Leaves out the title, so a layout may squeeze the row to 44, the symbol and its insets; the
    // title is what gives way, by eliding.
    return {rowInset * 2 + rowSymbolWidth, sizeHint().height()};
}

void DashboardNavigationLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    // With neither state set nothing is filled, and the sidebar's surface shows through.
    if (const auto fill = navigationFill(selected_, hovering_)) {
        QColor color = Palette::fill().current();
        color.setAlphaF(color.alphaF() * fill->opacity);
        painter.fillPath(continuousRoundedRect(bounds, rowRadius), color);
    }

    const QFont font = titleFont();
    const QFontMetrics metrics(font);
    // Taken from the regular weight even when the title is drawn in medium, so selecting a row
    // cannot resize its symbol. It is capped at the width of the symbol column.
    const int symbolPixels = QFontMetrics(Fonts::system(rowFontPixels)).height();
    const QPixmap symbol = tintedSymbol(item_.symbol, std::min(symbolPixels, rowSymbolWidth),
                                        Palette::inkSecondary().current(), devicePixelRatioF());
    // Without a pixmap the symbol's column stays empty and the title keeps its place.
    if (!symbol.isNull()) {
        // Centring needs logical units: a pixmap of 40 pixels at a device ratio of 2 counts as 20
        // here.
        const QSizeF size = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(rowInset + (rowSymbolWidth - size.width()) / 2, (height() - size.height()) / 2),
                           symbol);
    }
    painter.setFont(font);
    painter.setPen(Palette::ink().current());
    // The title starts at 12 + 20 + 12 = 44 and stops 12 before the right edge. In a row 186 wide
    // that leaves 130, beyond which it is elided using the metrics of the weight actually drawn.
    const QRect text(rowInset + rowSymbolWidth + rowSpacing, 0, width() - (rowInset * 2 + rowSymbolWidth + rowSpacing),
                     height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(item_.title, Qt::ElideRight, text.width()));
    if (hasFocus() && keyboardFocus_)
        paintFocusRing(painter, bounds, rowRadius);
}

void DashboardNavigationLabel::focusInEvent(QFocusEvent* event) {
    // The reason comes only with this event, so it is kept for paintEvent. It need not be reset
    // when focus leaves, since painting also checks hasFocus().
    keyboardFocus_ = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void DashboardNavigationLabel::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void DashboardNavigationLabel::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void DashboardNavigationLabel::hideEvent(QHideEvent* event) {
    // A hidden row gets no leave event; it must not come back hovered.
    setHovering(false);
    QAbstractButton::hideEvent(event);
}

DashboardBrandButton::DashboardBrandButton(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("Tolvane"));
    // The spoken name adds where the button leads, which the drawn name does not show.
    setAccessibleName(QStringLiteral("Tolvane Home"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize DashboardBrandButton::sizeHint() const {
    const QFontMetrics name(brandNameFont());
    const QFontMetrics tagline(brandTaglineFont());
    // The two text lines with a gap of 1 between them. With line heights of 18 and 12 the column
    // is 31, taller than the mark's 30, and the height becomes 31 + 24 = 55.
    const int column = name.height() + 1 + tagline.height();
    const int width = brandInset + brandMark + brandSpacing +
                      std::max(name.horizontalAdvance(QStringLiteral("Tolvane")),
                               tagline.horizontalAdvance(QStringLiteral("Voice to text"))) +
                      brandInset;
    return {width, std::max(brandMark, column) + brandBottom};
}

void DashboardBrandButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark and the text are both centred in the height above the bottom space, so they stay
    // aligned whichever is taller.
    const int content = height() - brandBottom;
    const QRectF mark(brandInset, (content - brandMark) / 2.0, brandMark, brandMark);
    painter.fillPath(continuousRoundedRect(mark, brandMarkRadius), Palette::accent().current());
    const QPixmap symbol = tintedSymbol(QStringLiteral("waveform"), 13, Palette::canvas().current(), devicePixelRatioF());
    if (!symbol.isNull()) {
        const QSizeF size = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(mark.center().x() - size.width() / 2, mark.center().y() - size.height() / 2), symbol);
    }

    const QFontMetrics name(brandNameFont());
    const QFontMetrics tagline(brandTaglineFont());
    const int x = brandInset + brandMark + brandSpacing;
    // This is the top of the text block; drawText with a point expects a baseline, so each line
    // adds its font's ascent.
    const int top = (content - (name.height() + 1 + tagline.height())) / 2;
    painter.setFont(brandNameFont());
    painter.setPen(Palette::ink().current());
    painter.drawText(QPoint(x, top + name.ascent()), QStringLiteral("Tolvane"));
    painter.setFont(brandTaglineFont());
    painter.setPen(Palette::inkTertiary().current());
    painter.drawText(QPoint(x, top + name.height() + 1 + tagline.ascent()), QStringLiteral("Voice to text"));
    if (hasFocus() && keyboardFocus_)
        paintFocusRing(painter, QRectF(0, 0, width(), content), brandMarkRadius);
}

void DashboardBrandButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

DashboardStatusRow::DashboardStatusRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void DashboardStatusRow::setContent(StatusRowContent content) {
    // Equal content stops here, so callers can push the status repeatedly without a new layout, a
    // repaint or fresh accessibility updates.
    if (content_ == content)
        return;
    content_ = std::move(content);
    // The text is painted, not held in child labels, so the name joins both lines for a screen
    // reader to read as one element.
    setAccessibleName(content_.text + QStringLiteral(", ") + content_.shortcutLabel);
    setAccessibleDescription(content_.remedy);
    setToolTip(content_.remedy);
    // The width hint depends on both strings, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize DashboardStatusRow::sizeHint() const {
    const QFontMetrics status(statusFont());
    const QFontMetrics shortcut(shortcutFont());
    // The wider of the two lines decides: 12 + 8 + 8 + 12 = 40 plus that line's width.
    const int width = rowInset + statusDot + statusSpacing +
                      std::max(status.horizontalAdvance(content_.text), shortcut.horizontalAdvance(content_.shortcutLabel)) +
                      rowInset;
    return {width, std::max(statusMinimumHeight, status.height() + 1 + shortcut.height())};
}

void DashboardStatusRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(rowInset, (height() - statusDot) / 2.0, statusDot, statusDot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(content_.ready ? Palette::success().current() : Palette::warning().current());
    painter.drawEllipse(dot);

    const QFontMetrics status(statusFont());
    const QFontMetrics shortcut(shortcutFont());
    const int x = rowInset + statusDot + statusSpacing;
    // The text starts at 28 and keeps 12 free on the right, so a row 186 wide has 146 for each
    // line before it is elided.
    const int available = width() - x - rowInset;
    const int top = (height() - (status.height() + 1 + shortcut.height())) / 2;
    painter.setFont(statusFont());
    painter.setPen(Palette::ink().current());
    painter.drawText(QPoint(x, top + status.ascent()), status.elidedText(content_.text, Qt::ElideRight, available));
    painter.setFont(shortcutFont());
    painter.setPen(Palette::inkTertiary().current());
    painter.drawText(QPoint(x, top + status.height() + 1 + shortcut.ascent()),
                     shortcut.elidedText(content_.shortcutLabel, Qt::ElideRight, available));
}

DashboardSidebar::DashboardSidebar(QWidget* parent) : QWidget(parent) {
    // The side margins of 12 set below leave 210 - 24 = 186 for the rows.
    setFixedWidth(210);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 34, 12, 16);
    column->setSpacing(0);

    brand_ = new DashboardBrandButton(this);
    // The brand emits the same signal as the Home row, so a receiver cannot tell them apart and
    // needs no separate handling.
    connect(brand_, &QAbstractButton::clicked, this, [this] { emit destinationChosen(DashboardDestination::home); });
    brandRow_ = new QHBoxLayout;
    brandRow_->setContentsMargins(0, 0, 0, 0);
    brandRow_->setSpacing(4);
    // The stretch gives the brand all the spare width, which keeps a menu control added later at
    // the right end.
    brandRow_->addWidget(brand_, 1);
    column->addLayout(brandRow_);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(5);
    column->addLayout(rows);
    // Takes up the spare height, at least 16, and so holds the footer at the bottom of the window.
    column->addSpacerItem(new QSpacerItem(0, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* footer = new QVBoxLayout;
    footer->setSpacing(12);
    footer->addWidget(new Divider(this));
    status_ = new DashboardStatusRow(this);
    footer->addWidget(status_);
    column->addLayout(footer);

    // Runs after the divider and the status row are in the footer, because addWidget appends: that
    // order puts Settings beneath them. rows_ follows the table's order across both layouts.
    for (const NavigationItem& item : navigationItems()) {
        // The sidebar, as parent, deletes the row; rows_ only refers to it.
        auto* row = new DashboardNavigationLabel(item, this);
        connect(row, &QAbstractButton::clicked, this,
                [this, destination = item.destination] { emit destinationChosen(destination); });
        (item.inFooter ? footer : rows)->addWidget(row);
        rows_.push_back(row);
    }
}

void DashboardSidebar::setMenuControl(std::unique_ptr<QWidget> control) {
    // Deleting a widget also takes it out of its layout and its parent, so the old control needs
    // no other removal.
    if (menuControl_)
        delete menuControl_;
    // Ownership leaves the unique_ptr here and passes to the sidebar through setParent below. An
    // empty pointer just removes the current control, and menuControl() then returns null.
    menuControl_ = control.release();
    if (!menuControl_)
        return;
    menuControl_->setParent(this);
    // Centred on the brand mark, which sits above the brand's bottom margin.
    auto* place = new QVBoxLayout;
    // With a brand hint of 55 the part above the bottom space is 31, so a control 21 high gets a
    // top margin of 5. A control taller than that part gets 0 instead of a negative margin.
    place->setContentsMargins(
        0, std::max(0, (brand_->sizeHint().height() - brandBottom - menuControl_->sizeHint().height()) / 2),
        0, 0);
    // No stretch: the brand row keeps the brand's height and takes no spare room of the column.
    place->addWidget(menuControl_, 0, Qt::AlignTop);
    brandRow_->addLayout(place);
}

DashboardNavigationLabel* DashboardSidebar::row(DashboardDestination destination) const {
    for (DashboardNavigationLabel* row : rows_)
        if (row->destination() == destination)
            return row;
    // Null means no row was built for this destination, so callers must check before using the
    // result.
    return nullptr;
}

void DashboardSidebar::setSelected(DashboardDestination destination) {
    // Each row is compared afresh, so the previous selection is cleared in the same pass and need
    // not be remembered. A destination without a row leaves nothing selected.
    for (DashboardNavigationLabel* row : rows_)
        row->setSelected(row->destination() == destination);
}

void DashboardSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Rows that are neither selected nor hovered paint no background of their own and rely on this
    // one.
    painter.fillRect(rect(), Palette::surface().current());
}

} // namespace tolvane::ui
