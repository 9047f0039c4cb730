#pragma once

#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tolvane::ui {

// Loudness for the level drawings: (min(level × 4.5, 1))^0.26, so quiet speech still shows;
// 0 for a negative level or one that is not a number.
double levelToEnergy(double level);

struct WaveBar {
    QRectF glow;
    double glowRadius;
    QRectF core;
    double coreRadius;
    double alpha;
    QPointF shadingStart; // the bar gradient runs from here (top) …
    QPointF shadingEnd;   // … to here (bottom)
};

struct WaveOrbit {
    std::vector<QPointF> points;
    QColor tint;
    double opacity;
};

struct WaveFleck {
    QRectF square; // the circle's bounds
    QColor tint;
    double opacity;
};

struct WaveGeometry {
    std::vector<WaveOrbit> orbits; // drawn first, under the bars
    std::vector<WaveFleck> flecks;
    std::vector<WaveBar> bars;
};

// A row of glowing level bars that ripple with time and grow with loudness, optionally over
// two drifting sine curves and four small discs. Pure: the same fields and size always give
// the same picture. `isActive` travels with the value and changes nothing drawn.
struct NeonBarWave {
    double time = 0;
    double energy = 0;
    bool isActive = false;
    double barWidth = 1.4;
    double barGap = 1.8;
    double capInset = 5;
    bool showOrnaments = false;

    // Empty when the bar pitch is not a positive finite number or too many bars would fit.
    WaveGeometry geometry(QSizeF size) const;
    // Draws additively (each drawing adds its colour to what is under it) onto `painter`.
    void paint(QPainter& painter, QSizeF size) const;
};

} // namespace tolvane::ui
