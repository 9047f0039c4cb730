/*
 * Draws the figures of the Insights page with QPainter, from numbers and texts that the caller has
 * already worked out. A pace block, heat map or number line takes its data through a setter, which
 * stores it and schedules a repaint; an application row gets its data once, in its constructor.
 * Painting then reads the stored values, takes bar and cell rectangles from usage::geometry and
 * looks up the theme's colours afresh. Size hints and paint code build on the same constants and
 * font functions, so a change to one has to be carried into the other or text and bars are cut
 * off.
 */
#include "ui/studio/UsageWidgets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/PageComponents.h"
#include "ui/components/Shapes.h"
#include "ui/components/Symbols.h"
#include "ui/components/Theme.h"

namespace tolvane::ui {

namespace {

QFont serifOf(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = Palette::titleSerif();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
// opacity 0.6 ends at 0.3.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// The gradient runs left to right across the given rectangle, which need not be the one being
// filled. A caller that passes a wider rectangle shows just the first part of the colour run.
QLinearGradient accentGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, Palette::gradientStart());
    gradient.setColorAt(1, Palette::gradientEnd());
    return gradient;
}

QFont sectionFont() {
    QFont font = Fonts::system(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

// These distances, in pixels, are used by the size hints as well as the paint code.
constexpr int sectionRuleGap = 8;
constexpr int paceLegendGap = 8;
constexpr int legendItemGap = 16;
constexpr int legendPartGap = 6;
constexpr int legendDot = 6;
constexpr int rowMargin = 12;
constexpr int rowLineGap = 7;
constexpr int rowPartGap = 12;
constexpr int positionWidth = 16;
constexpr int iconSize = 18;
constexpr int heatLegendGap = 8;
constexpr int swatchSize = 8;
constexpr int swatchGap = 5;
constexpr int numberUnitGap = 6;

// Each text role has one font function that is called both to measure and to draw, so widths and
// baselines match what is painted.
QFont legendValueFont() {
    return serifOf(15);
}
QFont legendLabelFont() {
    return Fonts::system(11);
}
QFont rowNameFont() {
    return Fonts::system(13);
}
QFont rowPercentFont() {
    return serifOf(15);
}
QFont rowPositionFont() {
    return Fonts::monospace(11);
}
QFont heatLegendFont() {
    return Fonts::system(9);
}
QFont numberFont() {
    return serifOf(30);
}
QFont unitFont() {
    return Fonts::system(12);
}

// The dot counts too, so the legend line stays high enough for it even with very small fonts. The
// pace block reserves this height in its size hint and centres the legend in it.
int legendHeight() {
    return std::max(
        {QFontMetrics(legendValueFont()).height(), QFontMetrics(legendLabelFont()).height(), legendDot});
}

} // namespace

QColor rhythmColor(std::int64_t words) {
    // On a dark page the steps climb towards light, so the busiest days stay the brightest;
    // the light page's deep green would sink into the dark one.
    if (isDark(Theme::instance().variant())) {
        // The switch has no default label, so compilers can warn when a new tier is not handled
        // here. A value that none of the cases names falls through to the plain fill colour below.
        switch (usage::rhythmTier(words)) {
        case usage::RhythmTier::none:
            return Palette::fill().current();
        case usage::RhythmTier::light:
            return withOpacity(Palette::gradientStart(), 0.4);
        case usage::RhythmTier::medium:
            return withOpacity(Palette::gradientStart(), 0.85);
        case usage::RhythmTier::deep:
            return Palette::live().current();
        }
        return Palette::fill().current();
    }
    switch (usage::rhythmTier(words)) {
    case usage::RhythmTier::none:
        return Palette::fill().current();
    case usage::RhythmTier::light:
        return withOpacity(Palette::gradientStart(), 0.45);
    case usage::RhythmTier::medium:
        return withOpacity(Palette::gradientEnd(), 0.8);
    case usage::RhythmTier::deep:
        return Palette::gradientDeep();
    }
    return Palette::fill().current();
}

QIcon applicationIcon(const std::string& icon) {
    // A null icon is the signal for "none" throughout: the application row then paints a tile
    // instead.
    if (icon.empty())
        return {};
    const QString name = QString::fromStdString(icon);
    if (QDir::isAbsolutePath(name)) {
        if (!QFileInfo(name).isFile())
            return {};
        QIcon fromFile(name);
        // An icon made from a file name is not null even when the file cannot be decoded, so the
        // content has to be probed. The file is rejected only if it reports no sizes and also
        // yields no pixmap; the second test keeps formats that list no fixed sizes.
        return fromFile.availableSizes().isEmpty() && fromFile.pixmap(iconSize).isNull() ? QIcon() : fromFile;
    }
    // The name is tried as written first, so an icon whose theme name really ends in an extension
    // is still found. Only after that is the ending cut off: "editor.png" is looked up again as
    // "editor".
    QIcon themed = QIcon::fromTheme(name);
    if (themed.isNull()) {
        // Entries sometimes name a theme icon with its file's extension.
        for (const QString& extension :
             {QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")})
            if (name.endsWith(extension))
                themed = QIcon::fromTheme(name.chopped(extension.size()));
    }
    return themed;
}

QString applicationInitial(const QString& name) {
    // Walks whole code points rather than UTF-16 units, so a letter stored as a surrogate pair is
    // not split. Leading punctuation is skipped: "_files" gives "F". Upper-casing may return more
    // than one character, as "ß" becomes "SS".
    for (const char32_t codePoint : name.toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint))
            return QString::fromUcs4(&codePoint, 1).toUpper();
    }
    return {};
}

void paintApplicationTile(QPainter& painter, const QRectF& rect, const QString& name) {
    const std::array<QColor, 6> tints{Palette::gradientStart(), Palette::gradientEnd(),
                                      Palette::gradientDeep(),  Palette::neonTeal(),
                                      Palette::ember(),         Palette::accent().current()};
    // A hash of our own: Qt's is seeded per run, and an application should keep its colour.
    std::uint32_t hash = 0;
    // Unsigned arithmetic wraps around on long names, which is well defined and gives the same
    // result in each run. For the name "A" the hash is 65, and 65 % 6 = 5 picks the accent colour.
    // Reordering the tints or changing their number gives existing applications other colours.
    for (const QChar c : name)
        hash = hash * 31u + c.unicode();
    const QColor tint = tints[hash % tints.size()];
    const bool dark = isDark(Theme::instance().variant());
    // The painter belongs to the caller, which goes on drawing with it, so pen, brush, font and
    // render hints are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(mixColors(Palette::surface().current(), tint, dark ? 0.42 : 0.26));
    painter.drawPath(continuousRoundedRect(rect, rect.width() * 0.28));
    // The letter scales with the tile and the size is cut to whole pixels: a tile 18 high gives 18
    // * 0.58 = 10.44, so 10. A name without letter or digit leaves the tile blank.
    QFont font = Fonts::system(static_cast<int>(rect.height() * 0.58), QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Palette::ink().current());
    painter.drawText(rect, Qt::AlignCenter, applicationInitial(name));
    painter.restore();
}

// ---- UsageSectionLabel ----

UsageSectionLabel::UsageSectionLabel(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    // Assistive technologies get the title as it was passed in; the capitals exist only in the
    // drawing and its measurements.
    setAccessibleName(title);
    setAccessibleDescription(QStringLiteral("Heading"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize UsageSectionLabel::sizeHint() const {
    // The height is the text line, the gap of 8 and one pixel for the rule, which paintEvent draws
    // at exactly metrics.height() + 8.
    const QFontMetrics metrics(sectionFont());
    return {metrics.horizontalAdvance(title_.toUpper()), metrics.height() + sectionRuleGap + 1};
}

QSize UsageSectionLabel::minimumSizeHint() const {
    // The width may shrink to nothing because paintEvent elides the title; the height may not, or
    // the rule would be cut off.
    return {0, sizeHint().height()};
}

void UsageSectionLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = sectionFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(Palette::inkTertiary().current());
    painter.drawText(QPoint(0, metrics.ascent()),
                     metrics.elidedText(title_.toUpper(), Qt::ElideRight, width()));
    painter.fillRect(QRect(0, metrics.height() + sectionRuleGap, width(), 1), Palette::hairline().current());
}

// ---- UsagePaceBlock ----

UsagePaceBlock::UsagePaceBlock(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaximumWidth(620);
}

void UsagePaceBlock::setPace(std::int64_t wordsPerMinute, const QString& label) {
    // Only a repaint is needed: the size hint depends on fonts and constants, not on the pace, so
    // the layout is left alone.
    wordsPerMinute_ = wordsPerMinute;
    setAccessibleName(label);
    update();
}

QSize UsagePaceBlock::sizeHint() const {
    return {620, static_cast<int>(usage::geometry::paceBarHeight) + paceLegendGap + legendHeight()};
}

QSize UsagePaceBlock::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

void UsagePaceBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The order of the fills matters: the pace covers the track, and the marker goes on last so
    // that it stays visible over both.
    const auto bar = usage::geometry::paceBar(width(), wordsPerMinute_);
    painter.fillPath(capsule(bar.track), Palette::fill().current());
    // The gradient spans just the filled part, so the end colour is reached at the bar's tip
    // whatever the pace.
    painter.fillPath(capsule(bar.pace), accentGradient(bar.pace));
    painter.fillRect(bar.marker, Palette::inkTertiary().current());

    const int top = static_cast<int>(usage::geometry::paceBarHeight) + paceLegendGap;
    const int height = legendHeight();
    const QFontMetrics valueMetrics(legendValueFont());
    const QFontMetrics labelMetrics(legendLabelFont());
    // Centres the value's text box in the legend line. With height 20, ascent 14 and descent 4 the
    // baseline is 15 below the top, so the text covers 1 to 19. The smaller label uses the same
    // baseline, so that number and words stand on one line.
    const int baseline = top + (height + valueMetrics.ascent() - valueMetrics.descent()) / 2;
    int x = 0;
    // Draws one dot, value and label and moves x past them, so the calls below must come in
    // left-to-right order. The pen is cleared each time because the previous item leaves its label
    // colour set, which would outline the dot.
    const auto item = [&](const QColor& dot, const QString& value, const QString& label) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        painter.drawEllipse(QRectF(x, top + (height - legendDot) / 2.0, legendDot, legendDot));
        x += legendDot + legendPartGap;
        painter.setFont(legendValueFont());
        painter.setPen(Palette::ink().current());
        painter.drawText(QPoint(x, baseline), value);
        x += valueMetrics.horizontalAdvance(value) + legendPartGap;
        painter.setFont(legendLabelFont());
        painter.setPen(Palette::inkTertiary().current());
        painter.drawText(QPoint(x, baseline), label);
        x += labelMetrics.horizontalAdvance(label) + legendItemGap;
    };
    item(Palette::live().current(), QString::number(wordsPerMinute_), QStringLiteral("your speaking pace"));
    item(Palette::inkTertiary().current(), QString::number(usage::typingWordsPerMinute),
         QStringLiteral("typing, for comparison"));
}

// ---- UsageTimeSavedRow ----

namespace {

class LiveBar final : public QWidget {
public:
    explicit LiveBar(QWidget* parent) : QWidget(parent) { setFixedSize(2, 30); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::live().current()); }
};

} // namespace

UsageTimeSavedRow::UsageTimeSavedRow(QWidget* parent) : QWidget(parent) {
    // The title starts empty and is filled by setText; the second line is constant text. The
    // stretch at the end takes up spare width, keeping bar and texts together on the left.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new LiveBar(this), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    title_ = new TokenLabel(QString(), Fonts::system(13, QFont::Medium), Palette::ink(), this);
    lines->addWidget(title_);
    lines->addWidget(new TokenLabel(QString::fromUtf8(usage::timeSavedDetail), Fonts::system(11),
                                    Palette::inkTertiary(), this));
    row->addLayout(lines);
    row->addStretch(1);
}

void UsageTimeSavedRow::setText(const QString& text) {
    title_->setText(text);
}

QString UsageTimeSavedRow::text() const {
    return title_->text();
}

// ---- UsageApplicationRow ----

UsageApplicationRow::UsageApplicationRow(int position, QString name, QIcon icon,
                                         const usage::ApplicationWords& words, bool isLast, QWidget* parent)
    : QWidget(parent), position_(position), name_(std::move(name)), icon_(std::move(icon)), words_(words),
      isLast_(isLast) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The accessible name is built once here, which is enough because the row has no setters:
    // changed figures need a new row.
    setAccessibleName(QString::fromStdString(usage::applicationLabel(name_.toStdString(), words_.percent)));
}

// The tallest of icon, name and percentage sets the line. The size hint, the share bar's position
// and all baselines derive from it.
int UsageApplicationRow::lineHeight() const {
    return std::max(
        {iconSize, QFontMetrics(rowNameFont()).height(), QFontMetrics(rowPercentFont()).height()});
}

QSize UsageApplicationRow::sizeHint() const {
    return {300, 2 * rowMargin + lineHeight() + rowLineGap +
                     static_cast<int>(usage::geometry::shareBarHeight) + (isLast_ ? 0 : 1)};
}

QSize UsageApplicationRow::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

QRectF UsageApplicationRow::shareBarRect() const {
    return usage::geometry::shareBar(width(), words_.share)
        .translated(0, rowMargin + lineHeight() + rowLineGap);
}

void UsageApplicationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int line = lineHeight();
    const int top = rowMargin;
    // Each of the three fonts gets its own baseline, so that position, percentage and name are
    // each centred on the icon's line despite their different sizes.
    const auto baselineFor = [&](const QFontMetrics& metrics) {
        return top + (line + metrics.ascent() - metrics.descent()) / 2;
    };

    const QFontMetrics positionMetrics(rowPositionFont());
    // The "Other" row has no place in the ranking.
    const QString position = position_ > 0 ? QString::number(position_) : QString();
    painter.setFont(rowPositionFont());
    painter.setPen(Palette::inkTertiary().current());
    painter.drawText(
        QPoint(positionWidth - positionMetrics.horizontalAdvance(position), baselineFor(positionMetrics)),
        position);

    int x = positionWidth + rowPartGap;
    const QRect iconRect(x, top + (line - iconSize) / 2, iconSize, iconSize);
    if (!icon_.isNull())
        icon_.paint(&painter, iconRect, Qt::AlignCenter);
    else
        paintApplicationTile(painter, iconRect, name_);
    x += iconSize + rowPartGap;

    // The percentage is measured before the name, because its width decides how much room the name
    // has left.
    const QString percent = QString::number(words_.percent) + u'%';
    const QFontMetrics percentMetrics(rowPercentFont());
    const int percentWidth = percentMetrics.horizontalAdvance(percent);
    painter.setFont(rowPercentFont());
    painter.setPen(Palette::inkSecondary().current());
    painter.drawText(QPoint(width() - percentWidth, baselineFor(percentMetrics)), percent);

    const QFontMetrics nameMetrics(rowNameFont());
    // In a row 300 wide with a percentage 30 wide, x is 16 + 12 + 18 + 12 = 58, so the name gets
    // 300 - 30 - 16 - 58 = 196 pixels before it is elided. The lower bound of 0 covers rows too
    // narrow for any name.
    const int nameRoom = std::max(0, width() - percentWidth - 16 - x);
    painter.setFont(rowNameFont());
    painter.setPen(Palette::ink().current());
    painter.drawText(QPoint(x, baselineFor(nameMetrics)),
                     nameMetrics.elidedText(name_, Qt::ElideRight, nameRoom));

    const QRectF bar = shareBarRect();
    painter.fillRect(QRectF(0, bar.top(), width(), bar.height()), Palette::fill().current());
    // The gradient is laid over the full row width, unlike the pace bar's, so a small share shows
    // only the starting colours and equal positions have equal colours in all rows.
    painter.fillRect(bar, accentGradient(QRectF(0, bar.top(), width(), bar.height())));
    if (!isLast_)
        painter.fillRect(QRect(0, height() - 1, width(), 1), withOpacity(Palette::hairline().current(), 0.6));
}

// ---- UsageHeatMap ----

UsageHeatMap::UsageHeatMap(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsageHeatMap::setCells(const std::array<std::int64_t, usage::rhythmDays>& cells, const QString& label,
                            QDate lastDay) {
    // The last element belongs to lastDay and the one before it to the day before. Both are stored
    // together, as the row labels are derived from the date and would otherwise name the wrong
    // weekdays.
    cells_ = cells;
    lastDay_ = lastDay;
    setAccessibleName(label);
    update();
}

std::array<QString, 7> UsageHeatMap::rowLabels() const {
    // Row r of the last column is r − 6 days from today; Monday, Wednesday and Friday are named.
    std::array<QString, 7> labels;
    for (int row = 0; row < 7; ++row) {
        // If the last day is a Thursday, row 6 is Thursday and stays blank, row 5 is Wednesday,
        // row 3 Monday and row 0 Friday. An invalid date has weekday 0, which leaves all labels
        // empty.
        const int weekday = lastDay_.addDays(row - 6).dayOfWeek();
        if (weekday == Qt::Monday || weekday == Qt::Wednesday || weekday == Qt::Friday)
            labels[static_cast<std::size_t>(row)] = QLocale().dayName(weekday, QLocale::ShortFormat);
    }
    return labels;
}

int UsageHeatMap::labelWidth() const {
    // Seven consecutive days always include all three named weekdays, so the column's width does
    // not depend on the current day, only on the locale and font. The gap to the grid is included,
    // and the paint code subtracts it again for the text.
    const QFontMetrics metrics(heatLegendFont());
    int widest = 0;
    for (const int weekday : {Qt::Monday, Qt::Wednesday, Qt::Friday})
        widest = std::max(widest, metrics.horizontalAdvance(QLocale().dayName(weekday, QLocale::ShortFormat)));
    return widest + heatLegendGap;
}

QSize UsageHeatMap::sizeHint() const {
    const QSizeF grid = usage::geometry::heatGridSize();
    const int legend = std::max(QFontMetrics(heatLegendFont()).height(), swatchSize);
    // Fractional grid sizes are rounded up, so the last column and row are not clipped.
    return {labelWidth() + static_cast<int>(std::ceil(grid.width())),
            static_cast<int>(std::ceil(grid.height())) + heatLegendGap + legend};
}

void UsageHeatMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(heatLegendFont());
    painter.setFont(heatLegendFont());
    painter.setPen(Palette::inkTertiary().current());
    const std::array<QString, 7> labels = rowLabels();
    for (int row = 0; row < 7; ++row) {
        // Indexes 0 to 6 are the first column, whose cells give the vertical positions of all
        // seven rows. The text box reaches one line height above and below the cell: its centre
        // stays the cell's, but letters taller than a cell are not clipped.
        const QRectF cell = usage::geometry::heatCell(row);
        painter.drawText(QRectF(0, cell.top() - metrics.height(), labelWidth() - heatLegendGap,
                                cell.height() + 2 * metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, labels[static_cast<std::size_t>(row)]);
    }

    const int left = labelWidth();
    for (int index = 0; index < usage::rhythmDays; ++index)
        painter.fillPath(continuousRoundedRect(usage::geometry::heatCell(index).translated(left, 0), 2),
                         rhythmColor(cells_[static_cast<std::size_t>(index)]));
    // Today, ringed: where the newest column ends.
    painter.setPen(QPen(Palette::accent().current(), 1));
    // Without a brush the ring leaves the day's own colour visible.
    painter.setBrush(Qt::NoBrush);
    // The path lies half a pixel outside the cell, so the one-pixel stroke covers the strip from 0
    // to 1 pixel around it and none of the cell. The radius grows by the same half pixel, from 2
    // to 2.5, to keep the corners parallel.
    painter.drawPath(continuousRoundedRect(
        usage::geometry::heatCell(usage::rhythmDays - 1).translated(left, 0).adjusted(-0.5, -0.5, 0.5, 0.5), 2.5));

    const int legend = std::max(metrics.height(), swatchSize);
    // Uses the same rounding and gap as sizeHint, which reserves the space for this line.
    const int top = static_cast<int>(std::ceil(usage::geometry::heatGridSize().height())) + heatLegendGap;
    const int baseline = top + (legend + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(Palette::inkTertiary().current());
    int x = left;
    painter.drawText(QPoint(x, baseline), QStringLiteral("quieter"));
    x += metrics.horizontalAdvance(QStringLiteral("quieter")) + swatchGap;
    // The swatches are given as word counts and coloured by the same function as the days, so they
    // follow the theme. If the limits in rhythmTier change, these counts decide which steps the
    // legend shows. Each swatch moves x on by 8 + 5 = 13 pixels.
    for (const std::int64_t words : {0, 50, 300, 900}) {
        painter.fillPath(
            continuousRoundedRect(QRectF(x, top + (legend - swatchSize) / 2.0, swatchSize, swatchSize), 2),
            rhythmColor(words));
        x += swatchSize + swatchGap;
    }
    painter.drawText(QPoint(x, baseline), QStringLiteral("busier"));
}

// ---- UsageNumberLine ----

UsageNumberLine::UsageNumberLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void UsageNumberLine::setLine(const QString& number, const QString& unit) {
    number_ = number;
    unit_ = unit;
    setAccessibleName(number + u' ' + unit);
    // The width hint depends on both texts, so the layout must be told. The separate update is
    // still needed, since a new text of the same width would not cause a resize and so no repaint.
    updateGeometry();
    update();
}

QSize UsageNumberLine::sizeHint() const {
    const QFontMetrics numberMetrics(numberFont());
    const QFontMetrics unitMetrics(unitFont());
    // The height comes from the number's font alone; the unit's smaller font shares its baseline
    // and has to fit within it.
    return {numberMetrics.horizontalAdvance(number_) + numberUnitGap + unitMetrics.horizontalAdvance(unit_),
            numberMetrics.height()};
}

void UsageNumberLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics numberMetrics(numberFont());
    const int baseline = numberMetrics.ascent();
    painter.setFont(numberFont());
    painter.setPen(Palette::ink().current());
    painter.drawText(QPoint(0, baseline), number_);
    painter.setFont(unitFont());
    painter.setPen(Palette::inkSecondary().current());
    // The offset repeats the sum in sizeHint, so the unit ends where the hinted width ends.
    painter.drawText(QPoint(numberMetrics.horizontalAdvance(number_) + numberUnitGap, baseline), unit_);
}

} // namespace tolvane::ui
