/*
 * Lays out the scorecard as a panel: heading, card with the table, footnote. The constructor lets
 * the scorecard turn its inputs into rows of finished text, works out one set of column widths
 * from them and hands it to the heading row and the model rows alike, which keeps the two in line
 * although one uses a layout and the other paints itself. Model rows wrap and measure their
 * figures once, when made, and afterwards only paint. Colours are looked up while painting, so a
 * theme change needs no more than a repaint.
 */
#include "ui/studio/LiveModelComparisonView.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "ui/components/PageComponents.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

// Shared by the heading row's layout and by cellLeft: the headings stay above their figures only
// while both use the same gap.
constexpr int cellSpacing = 8;

// The scorecard's texts are UTF-8, and fromStdString decodes them as such, so the dashes and
// middle dots in them come through whole.
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Measuring in columnWidths, wrapping in ModelRow and painting all have to use this one font, or
// figures would no longer fit the space worked out for them.
QFont figureFont() {
    return Fonts::monospace(10);
}

// The columns' widths as drawn. The cost column is widened to its longest figure: a
// catalogue range ("$0.1500–$0.1900/hr") is wider than its cell, and a figure broken over two
// lines reads as two amounts. Only damaged data is longer than the cap, and then wraps.
std::vector<int> columnWidths(const std::vector<ModelScorecard::Row>& rows) {
    std::vector<int> widths;
    for (const auto& column : ModelScorecard::columns())
        widths.push_back(column.width);
    // Has to stay at or above the cost column's own width (98), since std::clamp needs a lower
    // bound no greater than its upper one.
    constexpr int widestCost = 160;
    const QFontMetrics metrics(figureFont());
    // The cost column is taken to be the last one. Its current width serves as the lower bound, so
    // it only grows from row to row: starting at 98, a figure 119 wide makes it 120, a later one
    // of 70 leaves it at 120, and one of 300 stops at 160.
    for (const auto& row : rows)
        widths.back() =
            std::clamp(metrics.horizontalAdvance(qt(row.costPerHour)) + 1, widths.back(), widestCost);
    return widths;
}

// Adds up the widths and gaps to the left of the column, as the heading row's layout does. With
// widths 185 and 95 in front, column 2 starts at 185 + 8 + 95 + 8 = 296.
int cellLeft(const std::vector<int>& widths, std::size_t column) {
    int x = 0;
    for (std::size_t i = 0; i < column; ++i)
        x += widths[i] + cellSpacing;
    return x;
}

// One column's heading: the label and an information symbol, the whole cell carrying the
// column's help as tooltip and accessible description.
class HeaderCell final : public QWidget {
public:
    HeaderCell(const ModelScorecard::Column& column, int width, QWidget* parent)
        : QWidget(parent), column_(column) {
        setFixedWidth(width);
        setFont(Fonts::monospace(10, QFont::DemiBold));
        setFixedHeight(QFontMetrics(font()).height());
        setToolTip(qt(column.help));
        setAccessibleName(qt(column.label));
        setAccessibleDescription(qt(column.help));
        // Having this widget as the receiver ends the connection when the widget is destroyed, so
        // a later theme change cannot reach a dead heading.
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = Palette::inkTertiary().current();
        const QFontMetrics metrics(font());
        constexpr int symbolSize = 8;
        constexpr int gap = 4;
        // The symbol's 8 pixels and the gap of 4 are set aside first, so a long label is shortened
        // and the symbol is still drawn whole: a cell 95 wide leaves 83 for the label.
        const QString label =
            metrics.elidedText(qt(column_.label), Qt::ElideRight, width() - symbolSize - gap);
        const int groupWidth = metrics.horizontalAdvance(label) + gap + symbolSize;
        // Label and symbol move as one group. In a trailing column the group ends at the cell's
        // right edge, where the figures below end too.
        const int left = column_.alignment == ModelScorecard::Alignment::leading ? 0 : width() - groupWidth;
        painter.setPen(ink);
        painter.drawText(QRect(left, 0, groupWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        // Asked for at the screen's pixel ratio, so the symbol stays sharp on scaled displays.
        const QPixmap symbol =
            tintedSymbol(QStringLiteral("info.circle"), symbolSize, ink, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(left + groupWidth - symbolSize, (height() - symbolSize) / 2.0),
                               symbol);
    }

private:
    ModelScorecard::Column column_;
};

// Takes its headings from ModelScorecard::columns() by index, so the widths must be in that order
// and no more numerous than the columns.
class HeaderRow final : public QWidget {
public:
    HeaderRow(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(cellSpacing);
        for (std::size_t i = 0; i < widths.size(); ++i)
            layout->addWidget(new HeaderCell(ModelScorecard::columns()[i], widths[i], this));
        // Soaks up the width beyond the columns. Without it the layout would spread the
        // fixed-width cells apart, and they would drift away from the positions cellLeft gives the
        // figures.
        layout->addStretch(1);
    }
};

// A hairline one pixel high that stretches across the table, used under the headings and between
// model rows.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::hairline().current());
    }
};

// One model's line, drawn as one piece so that assistive technology reads it as one element
// with the row's full sentence.
class ModelRow final : public QWidget {
public:
    ModelRow(ModelScorecard::Row row, std::vector<int> widths, QWidget* parent)
        : QWidget(parent), row_(std::move(row)), widths_(std::move(widths)) {
        setAccessibleName(qt(row_.accessibilityLabel));
        // A figure longer than its column (only damaged data makes one) wraps within it.
        const std::string* texts[] = {&row_.accuracy, &row_.reliability,   &row_.typicalWait,
                                      &row_.slowWait, &row_.polishSuccess, &row_.costPerHour};
        // The figures are listed in column order without the model column, so cells_[i] belongs to
        // column i + 1 here and in paintEvent. Reordering the scorecard's columns means reordering
        // this list as well.
        for (std::size_t i = 0; i < std::size(texts); ++i)
            cells_.push_back(wrapped(qt(*texts[i]), figureFont(), widths_[i + 1]));
        // contentHeight reads cells_, so this has to follow the wrapping above.
        setFixedHeight(margin + contentHeight() + margin);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Filled before anything else is painted, so the faint tint lies beneath the text.
        if (row_.isSelected) {
            QColor tint = Palette::success().current();
            tint.setAlphaF(0.035f);
            painter.fillRect(rect(), tint);
        }
        const int top = margin;
        // The height of the tallest cell; shorter cells are centred within it, so one wrapped
        // figure does not push its neighbours to the top.
        const int height = contentHeight();
        paintModelCell(painter, QRect(cellLeft(widths_, 0), top, widths_[0], height));

        const QFontMetrics figureMetrics(figureFont());
        painter.setFont(figureFont());
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            // Only the left edge and the width of this rectangle are used; the vertical place
            // comes from y, line by line.
            const QRect column(cellLeft(widths_, i + 1), 0, widths_[i + 1], 0);
            const QStringList& lines = cells_[i];
            // The accuracy's sample count sits under it, 2 apart, in the tertiary ink.
            const bool counted = i == 0 && row_.accuracySampleCount;
            // With a line height of 13, a one-line accuracy with its count takes 13 + 2 + 13 = 28,
            // and this whole block is centred, not the figure alone. The same sum stands in
            // contentHeight and must change along with it.
            const int blockHeight = figureMetrics.height() * static_cast<int>(lines.size()) +
                                    (counted ? 2 + figureMetrics.height() : 0);
            int y = top + (height - blockHeight) / 2;
            // Set anew for each cell, because the accuracy cell leaves the painter with the
            // tertiary ink once it has drawn its count.
            painter.setPen(Palette::inkSecondary().current());
            for (const QString& line : lines) {
                painter.drawText(QRect(column.left(), y, column.width(), figureMetrics.height()),
                                 Qt::AlignRight | Qt::AlignVCenter, line);
                y += figureMetrics.height();
            }
            if (counted) {
                painter.setPen(Palette::inkTertiary().current());
                // By now y has moved past the last figure line, so the count lands below the
                // accuracy even when that has wrapped.
                painter.drawText(QRect(column.left(), y + 2, column.width(), figureMetrics.height()),
                                 Qt::AlignRight | Qt::AlignVCenter, qt(*row_.accuracySampleCount));
            }
        }
    }

private:
    static constexpr int margin = 12;
    static constexpr int maximumLines = 3;

    static QFont nameFont() { return Fonts::system(11, QFont::DemiBold); }
    static QFont attemptsFont() { return Fonts::system(9); }
    static QFont tagFont() { return Fonts::monospace(8, QFont::Bold); }

    // At word boundaries where there are any, else anywhere; a figure longer than three lines
    // (only damaged data makes one) ends in an ellipsis.
    static QStringList wrapped(const QString& text, const QFont& font, int width) {
        // Qt's text layout hands out lines until the text is used up, and createLine then returns
        // an invalid line, which ends the loop.
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line is read: it decides how much text the line
            // takes, and with that where the next one starts.
            line.setLineWidth(width);
            lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (lines.size() > maximumLines) {
            // Everything from the third line on is joined again and cut to one line's width. Of
            // five lines, the first two stay as they are and lines three to five become the
            // shortened third.
            const QString rest = QStringList(lines.mid(maximumLines - 1)).join(QString());
            lines = lines.mid(0, maximumLines - 1);
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
        }
        // Guarantees at least one line, so an empty figure still takes up a line's height.
        if (lines.isEmpty())
            lines.append(QString());
        return lines;
    }

    // The model cell sets the least height, and a figure block raises it only when taller. The
    // gaps of 3 and 2 repeat those used in paintModelCell and paintEvent; if they differed, text
    // would run into the margins.
    int contentHeight() const {
        const int model = QFontMetrics(nameFont()).height() + 3 + QFontMetrics(attemptsFont()).height();
        const int figure = QFontMetrics(figureFont()).height();
        int tallest = model;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int lines = static_cast<int>(cells_[i].size());
            tallest =
                std::max(tallest, figure * lines + (i == 0 && row_.accuracySampleCount ? 2 + figure : 0));
        }
        return tallest;
    }

    // Centres the name and the attempts line as one block, with the dot in front of the name and,
    // for the selected model, the tag behind it.
    void paintModelCell(QPainter& painter, const QRect& cell) {
        const QFontMetrics nameMetrics(nameFont());
        const QFontMetrics attemptsMetrics(attemptsFont());
        const int blockHeight = nameMetrics.height() + 3 + attemptsMetrics.height();
        const int top = cell.top() + (cell.height() - blockHeight) / 2;
        const QRect line(cell.left(), top, cell.width(), nameMetrics.height());

        constexpr int dot = 7;
        constexpr int gap = 6;
        painter.setPen(Qt::NoPen);
        painter.setBrush(row_.isSelected ? Palette::success().current() : Palette::inkTertiary().current());
        painter.drawEllipse(QRectF(line.left(), line.center().y() - dot / 2.0 + 0.5, dot, dot));

        const QString tag = QStringLiteral("LIVE");
        const QFontMetrics tagMetrics(tagFont());
        // Reserved before the name is shortened, so that a long name gives way to the tag and not
        // the reverse.
        const int tagWidth = row_.isSelected ? gap + tagMetrics.horizontalAdvance(tag) : 0;
        const int nameLeft = line.left() + dot + gap;
        // In a cell 185 wide starting at 0, the name begins at 13 and gets 184 - 13 = 171 pixels,
        // less the tag's share. The floor of 0 keeps a very narrow cell from asking for a negative
        // width.
        const QString name = nameMetrics.elidedText(qt(row_.name), Qt::ElideRight,
                                                    std::max(0, line.right() - nameLeft - tagWidth));
        painter.setFont(nameFont());
        painter.setPen(Palette::ink().current());
        painter.drawText(QRect(nameLeft, line.top(), line.right() - nameLeft, line.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        if (row_.isSelected) {
            painter.setFont(tagFont());
            painter.setPen(Palette::success().current());
            // Measured from the shortened name as drawn, so the tag follows directly behind the
            // visible text.
            const int tagLeft = nameLeft + nameMetrics.horizontalAdvance(name) + gap;
            painter.drawText(QRect(tagLeft, line.top(), tagWidth, line.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, tag);
        }
        painter.setFont(attemptsFont());
        painter.setPen(Palette::inkTertiary().current());
        // QRect::bottom() is the last row inside the rectangle, so 1 leads past it and 3 is the
        // gap counted in the block's height.
        const QRect attempts(cell.left(), line.bottom() + 1 + 3, cell.width(), attemptsMetrics.height());
        painter.drawText(attempts, Qt::AlignLeft | Qt::AlignVCenter,
                         attemptsMetrics.elidedText(qt(row_.attemptsLine), Qt::ElideRight, cell.width()));
    }

    ModelScorecard::Row row_;
    std::vector<int> widths_;
    std::vector<QStringList> cells_;
};

// The table scrolls sideways only; its height follows the table, plus the scroll bar while
// the bar is needed.
class TableArea final : public QScrollArea {
public:
    TableArea(QWidget* table, QWidget* parent) : QScrollArea(parent), table_(table) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        // The scroll area takes ownership of the table here. It also turns on the table's
        // background filling, so the call that turns it off again has to come afterwards for the
        // card to show through.
        setWidget(table);
        viewport()->setAutoFillBackground(false);
        table->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Model scorecard"));
        fitHeight(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Setting a fixed height can bring on another resize, but the height depends on the width
        // alone, so the second pass arrives at the same value and the matter settles.
        fitHeight(event->size().width());
        QScrollArea::resizeEvent(event);
    }

private:
    void fitHeight(int width) {
        const int tableHeight = table_->sizeHint().height();
        // The layout's own minimum counts as well, because the cost column can grow. The regular
        // columns need 755 plus six gaps of 8, which is 803; with the cost column at 160 this
        // becomes 865, and an area 830 wide then needs the bar.
        const bool needsBar = width < std::max(table_->minimumWidth(), table_->minimumSizeHint().width());
        setFixedHeight(tableHeight + (needsBar ? horizontalScrollBar()->sizeHint().height() : 0));
    }

    QWidget* table_;
};

} // namespace

LiveModelComparisonView::LiveModelComparisonView(const std::vector<DictationResult>& results,
                                                 std::string selectedModelID, Date measurementStartedAt,
                                                 const std::vector<DevelopmentTestRun>& developmentRuns,
                                                 QWidget* parent)
    : QWidget(parent),
      scorecard_(results, std::move(selectedModelID), measurementStartedAt, developmentRuns) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The title texts are UTF-8 literals, and the detail line holds a middle dot, hence fromUtf8.
    layout->addWidget(new SectionTitle(QString::fromUtf8(ModelScorecard::title),
                                       QString::fromUtf8(ModelScorecard::detail), this));

    auto* card = new SectionSurface(this);
    // In this branch tableArea_ stays null, so callers of tableArea() have to check for it.
    if (scorecard_.rows().empty()) {
        auto* empty = new TokenLabel(QString::fromUtf8(ModelScorecard::emptyText), Fonts::system(12),
                                     Palette::inkTertiary(), card);
        empty->setWordWrap(true);
        empty->setContentsMargins(0, 16, 0, 16);
        card->contentLayout()->addWidget(empty);
    } else {
        // Made without a parent; the scroll area adopts it below, which settles who deletes it.
        auto* table = new QWidget;
        table->setMinimumWidth(ModelScorecard::minimumTableWidth);
        auto* rows = new QVBoxLayout(table);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Lets the layout impose its minimum size on the table, so fitting the table to a narrow
        // viewport cannot squeeze the fixed-width headings.
        rows->setSizeConstraint(QLayout::SetMinimumSize);
        const auto& all = scorecard_.rows();
        const std::vector<int> widths = columnWidths(all);
        rows->addWidget(new HeaderRow(widths, table));
        rows->addWidget(new Divider(table));
        for (std::size_t i = 0; i < all.size(); ++i) {
            rows->addWidget(new ModelRow(all[i], widths, table));
            // Dividers go between rows and not after the last: three models give two here, besides
            // the one under the headings.
            if (i + 1 < all.size())
                rows->addWidget(new Divider(table));
        }
        // Comes after the rows are in, since the constructor takes its first height from the
        // table's size hint.
        tableArea_ = new TableArea(table, card);
        card->contentLayout()->addWidget(tableArea_);
    }
    layout->addWidget(card);

    auto* footnote =
        new TokenLabel(qt(scorecard_.footnote()), Fonts::system(9), Palette::inkTertiary(), this);
    footnote->setWordWrap(true);
    layout->addWidget(footnote);
}

} // namespace tolvane::ui
