/*
 * Breaks text into lines with Qt's font metrics and records drawing steps as data, without
 * painting anything. A caller measures a text first and hands the result to Scene::text, which
 * copies the lines and their metrics into an item. The recording methods add to the end of one
 * list, so the order of calls is the order of the items.
 */
#include "ui/onboarding/tutorial/Scene.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QTextLayout>

#include "ui/components/Shapes.h"

namespace tolvane::ui {

namespace {

QString elided(const QFontMetricsF& metrics, const QString& text, double width) {
    return metrics.elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

} // namespace

MeasuredText LayoutTextMeasurer::measure(const QString& text, const QFont& font, double width, int maxLines) const {
    MeasuredText out = measureIn(text, font, width, maxLines);
    // A width of 0 or less never sets brokeWord, so unwrapped text leaves here at the size asked
    // for.
    if (!out.brokeWord)
        return out;
    // A word that does not fit the width is set smaller, never broken in two, down to three
    // quarters of the size asked for; only a word wider than that still breaks.
    for (const double scale : {0.92, 0.84, 0.75}) {
        QFont smaller = font;
        // QFont reports a pixel size of -1 when it was set in points, hence the two branches.
        // Pixel sizes round down: 13 is tried at 11, 10 and 9.
        if (font.pixelSize() > 0)
            smaller.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
        else
            smaller.setPointSizeF(font.pointSizeF() * scale);
        MeasuredText tried = measureIn(text, smaller, width, maxLines);
        if (!tried.brokeWord) {
            tried.font = smaller;
            return tried;
        }
    }
    // Every smaller size still broke a word, so the first, full-size result is returned with
    // brokeWord set and no substitute font.
    return out;
}

MeasuredText LayoutTextMeasurer::measureIn(const QString& text, const QFont& font, double width,
                                           int maxLines) const {
    const QFontMetricsF metrics(font);
    MeasuredText out;
    out.lineHeight = metrics.lineSpacing();
    out.firstBaseline = metrics.ascent();
    if (text.isEmpty())
        return out;
    QString flat = text;
    flat.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double widest = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (width > 0)
            line.setLineWidth(width);
        const qsizetype end = line.textStart() + line.textLength();
        // A line end counts as a broken word when text follows and neither neighbouring character
        // is a space. Lines ending in a hyphen or em dash are exempt, since those are ordinary
        // places to break.
        if (width > 0 && end > 0 && end < flat.size() && !flat.at(end - 1).isSpace() && !flat.at(end).isSpace() &&
            flat.at(end - 1) != QLatin1Char('-') && flat.at(end - 1) != QChar(0x2014))
            out.brokeWord = true;
        QString lineText = flat.mid(line.textStart(), line.textLength());
        while (!lineText.isEmpty() && (lineText.back().isSpace()))
            lineText.chop(1);
        // With maxLines 2 this holds once one line is stored and the second stops short of the
        // text's end. The whole remainder, not just this line, is then joined into one line and
        // elided, so the ellipsis falls as far right as the width permits.
        if (maxLines > 0 && out.lines.size() == maxLines - 1 && line.textStart() + line.textLength() < flat.size()) {
            lineText = elided(metrics, flat.mid(line.textStart()).simplified() + QString(QChar(0x2026)), width);
            if (!lineText.endsWith(QChar(0x2026)))
                lineText = elided(metrics, lineText + QStringLiteral("\u2026\u2026"), width);
            out.lines.append(lineText);
            widest = std::max(widest, metrics.horizontalAdvance(lineText));
            break;
        }
        out.lines.append(lineText);
        // Without a width limit, 1e9 stands in as a cap that leaves ordinary lines at their
        // natural advance.
        widest = std::max(widest, std::min(width > 0 ? width : 1e9, metrics.horizontalAdvance(lineText)));
        // A 10,000-character unbreakable name must not cost thousands of lines in an unbounded text.
        if (out.lines.size() >= 400)
            break;
    }
    layout.endLayout();
    out.size = {widest, out.lineHeight * static_cast<double>(out.lines.size())};
    return out;
}

// Unlike measure(), this keeps the font and yields one line even for empty text, so Scene::text
// still records an item for it.
MeasuredText LayoutTextMeasurer::measureLine(const QString& text, const QFont& font, double width) const {
    const QFontMetricsF metrics(font);
    MeasuredText out;
    out.lineHeight = metrics.lineSpacing();
    out.firstBaseline = metrics.ascent();
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = elided(metrics, flat, width);
    out.lines = {line};
    out.size = {std::min(std::max(0.0, width), metrics.horizontalAdvance(line)), out.lineHeight};
    return out;
}

void Scene::fill(const QPainterPath& path, ToneRef tone, double opacity) {
    SceneItem item;
    item.type = SceneItem::Type::fill;
    item.path = path;
    item.rect = path.boundingRect();
    item.tone = tone;
    item.opacity = opacity;
    items.push_back(std::move(item));
}

void Scene::innerStroke(const QPainterPath&, const QRectF& rect, double radius, double width, ToneRef tone,
                        double opacity) {
    SceneItem item;
    // For a width of 2, the inset is 0.5 and the pen 1 wide, covering 0 to 1 inside the edge. The
    // radius shrinks by the same 0.5, but never below 0.
    item.type = SceneItem::Type::stroke;
    // Half the width, on a rectangle inset by a quarter: exactly the half that a clip would keep.
    const QRectF inset = rect.adjusted(width / 4, width / 4, -width / 4, -width / 4);
    item.path = continuousRoundedRect(inset, std::max(0.0, radius - width / 4));
    item.rect = rect;
    item.width = width / 2;
    item.tone = tone;
    item.opacity = opacity;
    items.push_back(std::move(item));
}

void Scene::text(const QRectF& rect, const MeasuredText& measured, const QFont& font, ToneRef tone,
                 Qt::Alignment align, double opacity) {
    if (measured.lines.isEmpty())
        return;
    SceneItem item;
    item.type = SceneItem::Type::text;
    item.rect = rect;
    item.lines = measured.lines;
    item.lineHeight = measured.lineHeight;
    item.firstBaseline = measured.firstBaseline;
    // A substitute font from measure() wins, because the lines were broken for it. Otherwise
    // `font` must be the one the text was measured with, or lines and baseline will not match.
    item.font = measured.font.value_or(font);
    item.tone = tone;
    item.align = align;
    item.opacity = opacity;
    items.push_back(std::move(item));
}

void Scene::symbol(const QString& name, const QRectF& rect, ToneRef tone, double opacity) {
    SceneItem item;
    item.type = SceneItem::Type::symbol;
    item.symbol = name;
    item.rect = rect;
    item.tone = tone;
    item.opacity = opacity;
    items.push_back(std::move(item));
}

void Scene::glow(const QRectF& rect, double radius, double blur, ToneRef tone, double opacity) {
    SceneItem item;
    item.type = SceneItem::Type::glow;
    item.rect = rect;
    item.radius = radius;
    // The item has no blur field: for a glow, `width` carries the blur, while for a stroke it is
    // the pen width.
    item.width = blur;
    item.tone = tone;
    item.opacity = opacity;
    items.push_back(std::move(item));
}

void Scene::clip(const QPainterPath& path) {
    SceneItem item;
    item.type = SceneItem::Type::clip;
    item.path = path;
    item.rect = path.boundingRect();
    items.push_back(std::move(item));
}

// Carries only its type; the caller has to pair it with an earlier clip(), as the list keeps no
// count of open clips.
void Scene::endClip() {
    SceneItem item;
    item.type = SceneItem::Type::endClip;
    items.push_back(std::move(item));
}

void Scene::append(const Scene& other) {
    // Copies the items with their coordinates unchanged. `other` must be a different scene, since
    // a vector cannot insert a range of its own elements.
    items.insert(items.end(), other.items.begin(), other.items.end());
}

} // namespace tolvane::ui
