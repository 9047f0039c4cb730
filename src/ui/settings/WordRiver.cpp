/*
 * Paints the frames of two sentences flowing along a curve, one into a pen nib and the other out
 * of it. The constructor measures and shapes each character once; paint() then asks
 * WordRiverGeometry where the glyphs stand at time t and draws the ready-made runs there. The
 * glyph, run and origin lists of a sentence run in parallel, and PlacedGlyph::index points into
 * them. The band and nib come from a cached image that is remade when its key changes. Whatever
 * reaches the right edge goes through a fade mask.
 */
#include "ui/settings/WordRiver.h"

#include <cmath>

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/components/Palette.h"
#include "ui/settings/TactileButtonStyle.h"

namespace tolvane::ui {

namespace {

constexpr double fadeWidth = 26;
constexpr double bandWidth = 44;
constexpr double nibWidth = 36;
constexpr double nibHeight = 64;
constexpr double radiansToDegrees = 180.0 / M_PI;

QFont measuringSerifBold() {
    QFont font = signInSerifFont(15, QFont::Bold);
    return font;
}

// The shaped glyphs of one character in `font`, and the baseline origin that puts the
// character's box centre at (0, 0).
std::pair<QGlyphRun, QPointF> shape(const QString& character, const QFont& font) {
    QTextLayout layout(character, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // A character that yields no glyphs still returns an empty run, so the constructor can store
    // one entry per character and the indices stay aligned.
    const QList<QGlyphRun> runs = line.isValid() ? line.glyphRuns() : QList<QGlyphRun>();
    QGlyphRun run = runs.isEmpty() ? QGlyphRun() : runs.first();
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(character);
    const double height = metrics.ascent() + metrics.descent();
    // Glyph positions are relative to the line's top-left; shift so the box is centred.
    return {run, QPointF(-width / 2, -height / 2)};
}

// The pen nib's outline for a W × H box with its top-left at the origin.
QPainterPath nibPath(double w, double h) {
    QPainterPath path;
    path.moveTo(0, 0.22 * h);
    path.quadTo(0.5 * w, -0.1 * h, w, 0.22 * h);
    path.lineTo(0.8 * w, 0.6 * h);
    // The outline comes to its tip at (w / 2, h), the point that paintBandAndNib places on the
    // curve.
    path.quadTo(0.7 * w, 0.86 * h, 0.5 * w, h);
    path.quadTo(0.3 * w, 0.86 * h, 0.2 * w, 0.6 * h);
    path.closeSubpath();
    return path;
}

} // namespace

const WordRiver& WordRiver::shared() {
    // Built on the first call, which must come after the QGuiApplication exists because the
    // constructor asks for fonts and their metrics.
    static const WordRiver river;
    return river;
}

WordRiver::WordRiver() {
    rawFont_ = signInFont(15);
    polishedFont_ = signInSerifFont(15, QFont::DemiBold);
    const QFontMetricsF rawMetrics(rawFont_);
    const QFontMetricsF polishedMetrics(measuringSerifBold());
    // Each character is measured alone, since it is also drawn alone, turned to its own angle on
    // the curve.
    rawGlyphs_ = measureRiverGlyphs(rawRiverSentence(),
                                    [&](const QString& c) { return rawMetrics.horizontalAdvance(c); });
    polishedGlyphs_ = measureRiverGlyphs(polishedRiverSentence(),
                                         [&](const QString& c) { return polishedMetrics.horizontalAdvance(c); });
    // One run and one origin go in per glyph, blanks included; skipping any would shift the later
    // indices.
    for (const RiverGlyph& glyph : rawGlyphs_) {
        auto [run, origin] = shape(glyph.character, rawFont_);
        rawRuns_.push_back(run);
        rawOrigins_.push_back(origin);
    }
    for (const RiverGlyph& glyph : polishedGlyphs_) {
        auto [run, origin] = shape(glyph.character, polishedFont_);
        polishedRuns_.push_back(run);
        polishedOrigins_.push_back(origin);
    }
}

namespace {

// Masks what was drawn into `image` (whose left edge is at x = left) with the fade that ends
// the river at the panel's edge.
void fadeOut(QImage& image, double left, double panelWidth) {
    QPainter mask(&image);
    // Lets the mask use the view's coordinates although the image begins at x = left.
    mask.translate(-left, 0);
    // The gradient holds its end colours beyond both ends. For a panel 400 wide, everything up to
    // 374 stays, half remains at 387 and nothing from 400 on.
    QLinearGradient fade(panelWidth - fadeWidth, 0, panelWidth, 0);
    fade.setColorAt(0, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    // Multiplies what is already in the image by the alpha of the fill; the black itself never
    // shows.
    mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    mask.fillRect(QRectF(left, 0, image.deviceIndependentSize().width(), image.deviceIndependentSize().height()), fade);
}

QImage transparentImage(QSizeF size, qreal ratio) {
    // Rounded up so that the image covers the whole size: 26 points at ratio 1.25 need 33 pixels,
    // not 32.
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

void WordRiver::paint(QPainter& painter, QSizeF size, double panelWidth, double t) const {
    // Written as a negation so that a NaN width is turned away as well as zero and negative ones.
    if (size.isEmpty() || !(panelWidth > 0))
        return;
    const WordRiverGeometry geometry(panelWidth, size.height());
    const double shown = std::min(size.width(), panelWidth);
    // A panel narrower than the fade has no unmasked part, so the strip then starts at 0.
    const double fadeStart = std::max(0.0, panelWidth - fadeWidth);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;

    // Back to front: the band and nib, the glyphs, the ink drop on the nib's tip. The glyphs
    // keep out of the nib (18 points before it, 14 after), so drawing it first changes nothing.
    painter.drawImage(QPointF(0, 0), stillParts(geometry, shown, ratio));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A glyph across the fade's start is drawn in both passes. This clip leaves its left part to
    // this pass and its right part to the strip, so the two do not overlap; intersecting also
    // respects a clip the caller has set.
    painter.setClipRect(QRectF(0, 0, std::min(shown, fadeStart), size.height()), Qt::IntersectClip);
    paintStreams(painter, geometry, t, -1e9, fadeStart);
    painter.restore();
    if (shown > fadeStart) {
        // Only glyphs in the last points fade: that strip alone goes through a masked layer.
        QImage strip = transparentImage(QSizeF(shown - fadeStart, size.height()), ratio);
        {
            // The block ends this painter before fadeOut opens its own on the same image, as an
            // image takes one painter at a time.
            QPainter glyphs(&strip);
            glyphs.setRenderHint(QPainter::Antialiasing);
            glyphs.setRenderHint(QPainter::TextAntialiasing);
            // Maps fadeStart to the strip's left edge, so the glyphs keep their view coordinates.
            glyphs.translate(-fadeStart, 0);
            paintStreams(glyphs, geometry, t, fadeStart, shown);
        }
        fadeOut(strip, fadeStart, panelWidth);
        painter.drawImage(QPointF(fadeStart, 0), strip);
    }

    const QPointF tip = geometry.point(geometry.sNib());
    // The drop is drawn without the fade, so it is left out when it would come near it. The tip
    // sits at 0.44 of the panel: 176 + 4 is below 374 for a width of 400, but a width of 50 gives
    // 26 against 24 and no drop.
    if (tip.x() + 4 < fadeStart) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(tip);
        painter.rotate(geometry.angle(geometry.sNib()) * radiansToDegrees);
        QColor ink = Palette::ember();
        ink.setAlphaF(static_cast<float>(inkPulse(t)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QRectF(-3.5, -5, 7, 7));
        painter.restore();
    }
}

const QImage& WordRiver::stillParts(const WordRiverGeometry& geometry, double shown, qreal ratio) const {
    const auto key = std::make_tuple(geometry.panelWidth(), geometry.height(), shown, ratio);
    // The starting key of -1s can't match, because paint() lets through only positive sizes.
    // Anything else that comes to affect the still picture has to join the key, or an old image
    // would be reused.
    if (key == stillKey_)
        return still_;
    still_ = transparentImage(QSizeF(shown, geometry.height()), ratio);
    {
        // Must end before fadeOut paints on the same image.
        QPainter painter(&still_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(QRectF(0, 0, shown, geometry.height()));
        paintBandAndNib(painter, geometry);
    }
    fadeOut(still_, 0, geometry.panelWidth());
    stillKey_ = key;
    return still_;
}

void WordRiver::paintBandAndNib(QPainter& painter, const WordRiverGeometry& geometry) const {
    // The paper band from the nib to the right end.
    const std::vector<QPointF> band = geometry.bandPoints();
    // Flat caps make the band begin exactly at the nib's tip; round joins close the small gaps
    // between its straight segments.
    QPen bandPen(Palette::paper(), bandWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    bandPen.setMiterLimit(10);
    painter.setPen(bandPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(band.data(), static_cast<int>(band.size()));

    // The nib, its tip on the band's start, turned with the curve; the ink drop is drawn per frame.
    painter.save();
    painter.translate(geometry.point(geometry.sNib()));
    painter.rotate(geometry.angle(geometry.sNib()) * radiansToDegrees);
    // Shifts the 36 × 64 box by (-18, -64), which puts the tip at the origin. The rotation before
    // it therefore turns the nib about its tip.
    painter.translate(-nibWidth / 2, -nibHeight);
    painter.setPen(Qt::NoPen);
    painter.fillPath(nibPath(nibWidth, nibHeight), Palette::paper());
    // The hole is 9.36 across. It and the slit are painted over the nib rather than cut from its
    // path, so they have to come after the fill.
    const double hole = 0.26 * nibWidth;
    painter.setBrush(Palette::brandPanel());
    painter.drawEllipse(QRectF((nibWidth - hole) / 2, 0.24 * nibHeight, hole, hole));
    // The slit runs from 20.48 down to 57.6, stopping short of the tip at 64.
    painter.drawRoundedRect(QRectF((nibWidth - 3) / 2, 0.32 * nibHeight, 3, 0.58 * nibHeight), 1.5, 1.5);
    painter.restore();
}

void WordRiver::paintStreams(QPainter& painter, const WordRiverGeometry& geometry, double t, double fromX,
                             double toX) const {
    QColor rawColour = Palette::paper();
    rawColour.setAlphaF(0.52f);
    painter.setPen(rawColour);
    paintStream(painter, geometry.rawStream(rawGlyphs_, t), rawRuns_, rawOrigins_, fromX, toX);
    painter.setPen(Palette::nightInk());
    paintStream(painter, geometry.polishedStream(polishedGlyphs_, t), polishedRuns_, polishedOrigins_, fromX, toX);
}

void WordRiver::paintStream(QPainter& painter, const std::vector<PlacedGlyph>& placed,
                            const std::vector<QGlyphRun>& runs, const std::vector<QPointF>& origins, double fromX,
                            double toX) const {
    // A glyph reaches at most this far from its centre.
    constexpr double reach = 16;
    const QTransform base = painter.transform();
    for (const PlacedGlyph& glyph : placed) {
        // Skips glyphs wholly outside the range. With fromX at 374, a centre at 357 reaches only
        // 373 and is dropped, while one at 360 reaches 376 and is drawn.
        if (glyph.centre.x() + reach < fromX || glyph.centre.x() - reach > toX)
            continue;
        const auto index = static_cast<std::size_t>(glyph.index);
        // Read from right to left for the drawing: the glyph turns about its own centre, moves to
        // its place on the curve, then takes the painter's earlier transform, such as the strip's
        // shift. Building on base each time keeps one glyph's transform out of the next.
        painter.setTransform(
            QTransform().translate(glyph.centre.x(), glyph.centre.y()).rotateRadians(glyph.angle) * base);
        painter.drawGlyphRun(origins[index], runs[index]);
    }
    painter.setTransform(base);
}

void WordRiver::paintFlat(QPainter& painter) const {
    painter.setPen(Palette::paper());
    double x = 0;
    // Goes through all the runs with no culling and no skipped blanks, one sentence around y = 20
    // and the other around y = 60.
    for (std::size_t i = 0; i < rawRuns_.size(); ++i) {
        painter.drawGlyphRun(QPointF(x, 20) + rawOrigins_[i], rawRuns_[i]);
        x += rawGlyphs_[i].width;
    }
    x = 0;
    for (std::size_t i = 0; i < polishedRuns_.size(); ++i) {
        painter.drawGlyphRun(QPointF(x, 60) + polishedOrigins_[i], polishedRuns_[i]);
        x += polishedGlyphs_[i].width;
    }
}

} // namespace tolvane::ui
