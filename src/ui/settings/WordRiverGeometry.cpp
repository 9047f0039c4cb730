/*
 * Computes where each character of the river's sentences stands at a given time, with no drawing
 * and no state kept between frames. Text is first cut into measured glyphs with running x
 * positions. The geometry turns horizontal positions into arc lengths on a large circle, and
 * stream() moves the glyphs through a window of that arc, wrapping them round by a period. Points
 * and angles are then read off the circle.
 */
#include "ui/settings/WordRiverGeometry.h"

#include <algorithm>
#include <cmath>

#include <QTextBoundaryFinder>

namespace tolvane::ui {

namespace {
// 1 January 2001 00:00 UTC in Unix seconds.
constexpr double referenceEpoch = 978307200.0;
constexpr double rawGapBeforeNib = 18.0;
constexpr double polishedGapAfterNib = 14.0;
constexpr int bandSegments = 48;
} // namespace

RiverGlyphs measureRiverGlyphs(const QString& text, const std::function<double(const QString&)>& measure) {
    RiverGlyphs glyphs;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    double x = 0;
    // The finder returns -1 once the text is used up, so an empty text gives an empty list.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        RiverGlyph glyph;
        glyph.character = text.mid(start, end - start);
        glyph.x = x;
        glyph.width = measure(glyph.character);
        // Running sum of the widths: 8, 7 and 9 put the glyphs at 0, 8 and 15, and totalWidth()
        // gives 24.
        x += glyph.width;
        glyphs.push_back(std::move(glyph));
        start = end;
    }
    return glyphs;
}

double totalWidth(const RiverGlyphs& glyphs) {
    return glyphs.empty() ? 0.0 : glyphs.back().x + glyphs.back().width;
}

QString rawRiverSentence() {
    return QStringLiteral("so the thing is, um, it should be ready by friday, although honestly there's been a lot "
                          "of back and forth and it's probably going to slip \u2014 ");
}

QString polishedRiverSentence() {
    return QStringLiteral("It should be ready by Friday, though there has been enough back and forth that it will "
                          "probably slip.            ");
}

double riverTime(Date now) {
    return std::chrono::duration<double>(now.time_since_epoch()).count() - referenceEpoch;
}

double inkPulse(double t) { return std::abs(std::sin(2.1 * t)) * 0.55 + 0.45; }

WordRiverGeometry::WordRiverGeometry(double panelWidth, double height)
    : pw_(panelWidth), h_(height), cx_(-0.35 * panelWidth), r_(6.5 * panelWidth), cy_(0.52 * height - r_) {
    // Text enters from 24 points left of the view, so glyphs don't pop up at the edge.
    sStart_ = arcLength(-24.0);
    sNib_ = arcLength(0.44 * pw_);
    sEnd_ = arcLength(pw_);
}

QPointF WordRiverGeometry::point(double s) const {
    // s / r_ is the angle from straight down; as s grows from 0 the point moves right and up.
    return {cx_ + r_ * std::sin(s / r_), cy_ + r_ * std::cos(s / r_)};
}

double WordRiverGeometry::arcLength(double x) const {
    // Keeps asin within its domain; in the constructor this matters only for panels under about 4
    // points wide.
    const double c = std::clamp((x - cx_) / r_, -0.97, 0.97);
    return r_ * std::asin(c);
}

std::vector<QPointF> WordRiverGeometry::bandPoints() const {
    std::vector<QPointF> points;
    points.reserve(bandSegments + 1);
    // Both ends are included, so the last point falls on sEnd_.
    for (int i = 0; i <= bandSegments; ++i)
        points.push_back(point(sNib_ + (sEnd_ - sNib_) * i / bandSegments));
    return points;
}

std::vector<PlacedGlyph> WordRiverGeometry::rawStream(const RiverGlyphs& glyphs, double t) const {
    return stream(glyphs, sStart_, sNib_ - rawGapBeforeNib, t);
}

std::vector<PlacedGlyph> WordRiverGeometry::polishedStream(const RiverGlyphs& glyphs, double t) const {
    return stream(glyphs, sNib_ + polishedGapAfterNib, sEnd_, t);
}

std::vector<PlacedGlyph> WordRiverGeometry::stream(const RiverGlyphs& glyphs, double start, double end,
                                                   double t) const {
    std::vector<PlacedGlyph> placed;
    placed.reserve(glyphs.size());
    // A sentence shorter than its window repeats at the window's length instead, so no glyph is
    // needed in two places at once.
    const double period = std::max(totalWidth(glyphs), end - start);
    if (!(period > 0))
        return placed;
    // The offset grows without bound; only its remainder matters, taken once so each glyph's
    // own remainder stays small and exact.
    const double offset = std::fmod(riverSpeed * t, period);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const RiverGlyph& glyph = glyphs[i];
        if (glyph.character == QLatin1String(" "))
            continue;
        // With a period of 300 and an offset of 40, a glyph at x = 280 wraps from 320 to 20.
        double along = std::fmod(glyph.x + offset, period);
        // fmod keeps the sign of its first argument, so times before the epoch can give a negative
        // remainder.
        if (along < 0)
            along += period;
        // Half the width is added because PlacedGlyph holds the centre, not the left edge.
        const double s = start + along + glyph.width / 2;
        if (!(s <= end))
            continue;
        // The index counts skipped blanks too, so it still fits the full glyph list.
        placed.push_back({static_cast<int>(i), point(s), angle(s)});
    }
    return placed;
}

} // namespace tolvane::ui
