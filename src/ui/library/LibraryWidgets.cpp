/*
 * Small self-painting widgets shared by the library pages: a rounded box, a label limited to a
 * number of lines, a symbol with an optional disc, and a factory for labels that show text
 * literally. The widgets keep colour tokens and resolve them at each paint, so on a theme change a
 * repaint is enough to pick up the new colours. The label's size hints and its painting both go
 * through linesFor(), which keeps the measured height and the drawn lines in agreement.
 */
#include "ui/library/LibraryWidgets.h"

#include <algorithm>

#include <QPainter>
#include <QTextLayout>

#include "ui/components/PageComponents.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

RoundedBox::RoundedBox(double radius, ColorToken fill, double fillOpacity, std::optional<ColorToken> stroke,
                       double strokeOpacity, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), fillOpacity_(fillOpacity), stroke_(stroke),
      strokeOpacity_(strokeOpacity) {
    setAttribute(Qt::WA_StyledBackground, false);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    // The opacity scales the token's own alpha instead of replacing it: a token at 0.5 with an
    // opacity of 0.5 is painted at 0.25.
    QColor fill = fill_.current();
    fill.setAlphaF(static_cast<float>(fill.alphaF() * fillOpacity_));
    painter.fillPath(continuousRoundedRect(bounds, radius_), fill);
    if (stroke_) {
        QColor stroke = stroke_->current();
        stroke.setAlphaF(static_cast<float>(stroke.alphaF() * strokeOpacity_));
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius_));
    }
}

// At least one line is enforced because linesFor() spots the last line by comparing with maxLines_
// - 1, which a limit of 0 would never meet.
ClampedLabel::ClampedLabel(const QFont& font, ColorToken color, int maxLines, QWidget* parent)
    : QWidget(parent), color_(color), maxLines_(std::max(1, maxLines)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ClampedLabel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    // Assistive technology gets the whole text, even where the painted one is cut short.
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Breaks the text into the lines to paint at this width, at most maxLines_ of them. Empty text or
// a width of zero or less gives none.
QStringList ClampedLabel::linesFor(int width) const {
    QStringList lines;
    if (text_.isEmpty() || width <= 0)
        return lines;
    QString flat = text_;
    // QTextLayout breaks at the line separator. It replaces the newline one for one, so positions
    // in the layout are also positions in flat.
    flat.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics metrics(font());
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text the line takes, so it must be set before the line's
        // length is read.
        line.setLineWidth(width);
        // With a limit of 2, the first line is added as wrapped; at the second, lines.size() is 1
        // and this branch takes the rest.
        if (lines.size() == maxLines_ - 1) {
            // The last allowed line takes everything left, cut with an ellipsis.
            QString rest = flat.mid(line.textStart());
            // The rest is drawn as a single line, so remaining breaks become spaces.
            rest.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Counts at least one line, so an empty label keeps its height.
int ClampedLabel::heightForWidth(int width) const {
    const auto count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

// Asks for the text's width on one line, held between 40 and 480 pixels. Text 700 pixels wide asks
// for 480 and the height of its wrapped lines.
QSize ClampedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int ideal = std::min(metrics.horizontalAdvance(text_), 480);
    return {std::max(ideal, 40), heightForWidth(std::max(ideal, 40))};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {40, metrics.lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_.current());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    // drawText() takes the baseline, so the first line starts one ascent below the top.
    int y = metrics.ascent();
    for (const QString& line : linesFor(width())) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

SymbolView::SymbolView(const QString& symbol, int symbolPixels, ColorToken tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), pixels_(symbolPixels), tint_(tint) {
    setFixedSize(symbolPixels, symbolPixels);
    setAccessibleName(QString());
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void SymbolView::setSymbol(const QString& symbol, ColorToken tint) {
    symbol_ = symbol;
    tint_ = tint;
    update();
}

// Passing no colour removes the disc.
void SymbolView::setCircle(std::optional<ColorToken> fill) {
    circle_ = fill;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (circle_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(circle_->current());
        painter.drawEllipse(QRectF(rect()));
    }
    // The pixel ratio is passed along so the symbol is rendered for the screen it is on.
    const QPixmap pixmap = tintedSymbol(symbol_, pixels_, tint_.current(), devicePixelRatioF());
    if (pixmap.isNull())
        return;
    // Centres the symbol when the owner has enlarged the widget: 15 pixels in 28 start at 6.5.
    const QPointF origin((width() - pixels_) / 2.0, (height() - pixels_) / 2.0);
    painter.drawPixmap(origin, pixmap);
}

// Markup in the text shows as typed characters, and the label offers no selection or links.
// Without a parent, the caller must place it in a layout or delete it.
QLabel* plainLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent) {
    auto* label = new TokenLabel(text, font, color, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
    return label;
}

} // namespace tolvane::ui
