#pragma once

#include <functional>
#include <vector>

#include <QPointF>
#include <QString>

#include "base/Clock.h"

namespace tolvane::ui {

// One user-perceived character of a river sentence: where it starts along the sentence and
// how wide it is when measured alone.
struct RiverGlyph {
    QString character;
    double x = 0;
    double width = 0;
};
using RiverGlyphs = std::vector<RiverGlyph>;

// Splits `text` into grapheme clusters (the em dash and a letter with its accents are one
// glyph each) and measures each cluster once with `measure`.
RiverGlyphs measureRiverGlyphs(const QString& text, const std::function<double(const QString&)>& measure);
double totalWidth(const RiverGlyphs& glyphs);

// The two sentences the river carries, trailing blanks included (they make the gap between
// passes).
QString rawRiverSentence();
QString polishedRiverSentence();

// The river's clock: seconds since 1 January 2001 UTC, the epoch its speed was set against.
double riverTime(Date now);
// Points both sentences move per second.
inline constexpr double riverSpeed = 34.0;
// The ink drop's opacity at time t, between 0.45 and 1.
double inkPulse(double t);

// Where a glyph stands in one frame: its centre and how far it is turned (radians, clockwise
// positive on screen, y down).
struct PlacedGlyph {
    int index = 0;
    QPointF centre;
    double angle = 0;
};

// The closed-form layout of the river for a view of height h whose horizontal measures scale
// to the panel width pw: a large circle's arc rising left to right, the nib on it, and two
// windows of arc length that the sentences stream through.
class WordRiverGeometry {
public:
    WordRiverGeometry(double panelWidth, double height);

    double panelWidth() const { return pw_; }
    double height() const { return h_; }
    double centreX() const { return cx_; }
    double centreY() const { return cy_; }
    double radius() const { return r_; }
    double sStart() const { return sStart_; }
    double sNib() const { return sNib_; }
    double sEnd() const { return sEnd_; }

    // The point at arc length s from the circle's lowest point, and the turn text there takes.
    QPointF point(double s) const;
    double angle(double s) const { return -s / r_; }
    // The arc length of a horizontal position.
    double arcLength(double x) const;

    // The paper band's 49 points, from the nib to the right end.
    std::vector<QPointF> bandPoints() const;

    // The glyphs of a stream drawn at time t: spaces and glyphs past the window's end are left
    // out. Raw text runs from sStart to 18 before the nib, polished text from 14 after it.
    std::vector<PlacedGlyph> rawStream(const RiverGlyphs& glyphs, double t) const;
    std::vector<PlacedGlyph> polishedStream(const RiverGlyphs& glyphs, double t) const;
    std::vector<PlacedGlyph> stream(const RiverGlyphs& glyphs, double start, double end, double t) const;

private:
    double pw_;
    double h_;
    double cx_;
    double r_;
    double cy_;
    double sStart_;
    double sNib_;
    double sEnd_;
};

} // namespace tolvane::ui
