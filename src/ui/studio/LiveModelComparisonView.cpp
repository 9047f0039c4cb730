#include "ui/studio/LiveModelComparisonView.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "ui/components/PageComponents.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

constexpr int cellSpacing = 8;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

int cellLeft(std::size_t column) {
    int x = 0;
    for (std::size_t i = 0; i < column; ++i)
        x += ModelScorecard::columns()[i].width + cellSpacing;
    return x;
}

// One column's heading: the label and an information symbol, the whole cell carrying the
// column's help as tooltip and accessible description.
class HeaderCell final : public QWidget {
public:
    HeaderCell(const ModelScorecard::Column& column, QWidget* parent) : QWidget(parent), column_(column) {
        setFixedWidth(column.width);
        setFont(Fonts::monospace(10, QFont::DemiBold));
        setFixedHeight(QFontMetrics(font()).height());
        setToolTip(qt(column.help));
        setAccessibleName(qt(column.label));
        setAccessibleDescription(qt(column.help));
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
        const QString label =
            metrics.elidedText(qt(column_.label), Qt::ElideRight, width() - symbolSize - gap);
        const int groupWidth = metrics.horizontalAdvance(label) + gap + symbolSize;
        const int left = column_.alignment == ModelScorecard::Alignment::leading ? 0 : width() - groupWidth;
        painter.setPen(ink);
        painter.drawText(QRect(left, 0, groupWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        const QPixmap symbol =
            tintedSymbol(QStringLiteral("info.circle"), symbolSize, ink, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(left + groupWidth - symbolSize, (height() - symbolSize) / 2.0),
                               symbol);
    }

private:
    ModelScorecard::Column column_;
};

class HeaderRow final : public QWidget {
public:
    explicit HeaderRow(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(cellSpacing);
        for (const auto& column : ModelScorecard::columns())
            layout->addWidget(new HeaderCell(column, this));
        layout->addStretch(1);
    }
};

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
    ModelRow(ModelScorecard::Row row, QWidget* parent) : QWidget(parent), row_(std::move(row)) {
        setAccessibleName(qt(row_.accessibilityLabel));
        setFixedHeight(margin + contentHeight() + margin);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (row_.isSelected) {
            QColor tint = Palette::success().current();
            tint.setAlphaF(0.035f);
            painter.fillRect(rect(), tint);
        }
        const int top = margin;
        const int height = contentHeight();
        paintModelCell(painter, QRect(cellLeft(0), top, ModelScorecard::columns()[0].width, height));

        const QFont figures = Fonts::monospace(10);
        const QFontMetrics figureMetrics(figures);
        const QColor secondary = Palette::inkSecondary().current();
        const QColor tertiary = Palette::inkTertiary().current();

        // Accuracy: the figure over its sample count, trailing.
        {
            const auto& column = ModelScorecard::columns()[1];
            const QRect cell(cellLeft(1), top, column.width, height);
            const int lines = row_.accuracySampleCount ? 2 : 1;
            const int blockHeight = figureMetrics.height() * lines + (lines - 1) * 2;
            QRect line(cell.left(), cell.top() + (cell.height() - blockHeight) / 2, cell.width(),
                       figureMetrics.height());
            painter.setFont(figures);
            painter.setPen(secondary);
            drawTrailing(painter, line, qt(row_.accuracy));
            if (row_.accuracySampleCount) {
                painter.setPen(tertiary);
                drawTrailing(painter, line.translated(0, figureMetrics.height() + 2),
                             qt(*row_.accuracySampleCount));
            }
        }
        const std::string* texts[] = {&row_.reliability, &row_.typicalWait, &row_.slowWait,
                                      &row_.polishSuccess, &row_.costPerHour};
        painter.setFont(figures);
        painter.setPen(secondary);
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            const auto& column = ModelScorecard::columns()[i + 2];
            drawTrailing(painter, QRect(cellLeft(i + 2), top, column.width, height), qt(*texts[i]));
        }
    }

private:
    static constexpr int margin = 12;

    static QFont nameFont() { return Fonts::system(11, QFont::DemiBold); }
    static QFont attemptsFont() { return Fonts::system(9); }
    static QFont tagFont() { return Fonts::monospace(8, QFont::Bold); }

    int contentHeight() const {
        const int model = QFontMetrics(nameFont()).height() + 3 + QFontMetrics(attemptsFont()).height();
        const int accuracy = QFontMetrics(Fonts::monospace(10)).height() * 2 + 2;
        return std::max(model, accuracy);
    }

    static void drawTrailing(QPainter& painter, const QRect& cell, const QString& text) {
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, cell.width());
        painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, shown);
    }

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
        const int tagWidth = row_.isSelected ? gap + tagMetrics.horizontalAdvance(tag) : 0;
        const int nameLeft = line.left() + dot + gap;
        const QString name = nameMetrics.elidedText(qt(row_.name), Qt::ElideRight,
                                                    std::max(0, line.right() - nameLeft - tagWidth));
        painter.setFont(nameFont());
        painter.setPen(Palette::ink().current());
        painter.drawText(QRect(nameLeft, line.top(), line.right() - nameLeft, line.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        if (row_.isSelected) {
            painter.setFont(tagFont());
            painter.setPen(Palette::success().current());
            const int tagLeft = nameLeft + nameMetrics.horizontalAdvance(name) + gap;
            painter.drawText(QRect(tagLeft, line.top(), tagWidth, line.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, tag);
        }
        painter.setFont(attemptsFont());
        painter.setPen(Palette::inkTertiary().current());
        const QRect attempts(cell.left(), line.bottom() + 1 + 3, cell.width(), attemptsMetrics.height());
        painter.drawText(attempts, Qt::AlignLeft | Qt::AlignVCenter,
                         attemptsMetrics.elidedText(qt(row_.attemptsLine), Qt::ElideRight, cell.width()));
    }

    ModelScorecard::Row row_;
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
        setWidget(table);
        viewport()->setAutoFillBackground(false);
        table->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Model scorecard"));
        fitHeight(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        fitHeight(event->size().width());
        QScrollArea::resizeEvent(event);
    }

private:
    void fitHeight(int width) {
        const int tableHeight = table_->sizeHint().height();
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
    layout->addWidget(new SectionTitle(QString::fromUtf8(ModelScorecard::title),
                                       QString::fromUtf8(ModelScorecard::detail), this));

    auto* card = new SectionSurface(this);
    if (scorecard_.rows().empty()) {
        auto* empty = new TokenLabel(QString::fromUtf8(ModelScorecard::emptyText), Fonts::system(12),
                                     Palette::inkTertiary(), card);
        empty->setWordWrap(true);
        empty->setContentsMargins(0, 16, 0, 16);
        card->contentLayout()->addWidget(empty);
    } else {
        auto* table = new QWidget;
        table->setMinimumWidth(ModelScorecard::minimumTableWidth);
        auto* rows = new QVBoxLayout(table);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        rows->setSizeConstraint(QLayout::SetMinimumSize);
        rows->addWidget(new HeaderRow(table));
        rows->addWidget(new Divider(table));
        const auto& all = scorecard_.rows();
        for (std::size_t i = 0; i < all.size(); ++i) {
            rows->addWidget(new ModelRow(all[i], table));
            if (i + 1 < all.size())
                rows->addWidget(new Divider(table));
        }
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
