#include "ui/components/NeonBarWave.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane::ui {

namespace {

struct Orbit {
    QColor tint;
    double cycles;
    double reach;
    double phase;
    double opacity;
};

struct Fleck {
    QColor tint;
    double x;
    double y;
    double radius;
    double opacity;
};

// Shared by every wave, made once.
namespace Metrics {

const QGradientStops& barStops() {
    static const QGradientStops stops{{0.0, Palette::neonGreen()}, {0.5, Palette::neonMint()}, {1.0, Palette::neonTeal()}};
    return stops;
}

const std::vector<Orbit>& orbits() {
    static const std::vector<Orbit> table{
        {Palette::neonGreen(), 1.6, 0.58, 0.8, 0.16},
        {Palette::neonTeal(), 1.1, 0.74, 3.6, 0.13},
    };
    return table;
}

const std::vector<Fleck>& flecks() {
    static const std::vector<Fleck> table{
        {Palette::neonTeal(), 0.30, 0.26, 4.5, 0.45},
        {Palette::neonGreen(), 0.56, 0.76, 3.0, 0.40},
        {Palette::neonTeal(), 0.72, 0.68, 5.5, 0.35},
        {Palette::neonGreen(), 0.88, 0.30, 2.5, 0.40},
    };
    return table;
}

} // namespace Metrics

// More bars than any screen holds is a caller's mistake, not a picture.
constexpr double maximumBars = 100000;

} // namespace

double levelToEnergy(double level) {
    if (!(level >= 0))
        return 0;
    return std::pow(std::min(level * 4.5, 1.0), 0.26);
}

WaveGeometry NeonBarWave::geometry(QSizeF size) const {
    WaveGeometry wave;
    const double pitchNominal = barWidth + barGap;
    if (!(pitchNominal > 0) || !std::isfinite(pitchNominal))
        return wave;
    const double w = size.width();
    const double h = size.height();
    const double fitted = std::trunc(w / pitchNominal);
    if (!std::isfinite(fitted) || fitted > maximumBars)
        return wave;
    const double t = time;
    const double mid = h / 2.0;

    if (showOrnaments) {
        for (const Orbit& orbit : Metrics::orbits()) {
            WaveOrbit drawn{{}, orbit.tint, orbit.opacity};
            for (double x = 0; x <= w; x += 3) {
                const double across = w > 0 ? x / w : 0;
                drawn.points.emplace_back(
                    x, mid + orbit.reach * mid *
                                 std::sin(orbit.phase + t * 0.16 + orbit.cycles * across * 2 * std::numbers::pi));
            }
            wave.orbits.push_back(std::move(drawn));
        }
        for (const Fleck& fleck : Metrics::flecks())
            wave.flecks.push_back({QRectF(w * fleck.x - fleck.radius, h * fleck.y - fleck.radius, 2 * fleck.radius,
                                          2 * fleck.radius),
                                   fleck.tint, fleck.opacity});
    }

    const int n = static_cast<int>(fitted);
    const int count = n > 1 ? n : 1;
    const double bw = (w - barGap * (count - 1)) / count;
    const double pitch = bw + barGap;
    const double spread = n > 1 ? count - 1 : 1;
    const double maxHalf = h / 2.0 - capInset;
    const double gain = energy * 0.75 + 0.72;
    wave.bars.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const double i = index;
        const double p = i / spread;
        const double a = std::sin(t * 1.19 - 7 * p);
        const double b = std::sin(t * 0.72 + 3.1 * p + 1.3);
        const double swell = std::pow((0.62 * a + 0.38 * b + 1) / 2, 1.8);
        const double flicker = (std::sin(12.9 * i + t * (std::fmod(i, 2.3) + 6.8)) + 1) / 2;
        const double grain = 0.34 + (1 - 0.34) * (std::sin(38.63 * i) + 1) / 2;
        const double envelope = std::pow(std::sin(p * std::numbers::pi), 0.75) * 0.95 + 0.05;
        const double r = envelope * grain * (flicker * 0.7 + 0.3) * (swell * 0.78 + 0.22);
        const double half = gain * r < 1 ? std::max(maxHalf * gain * r, 1.0) : std::max(maxHalf, 1.0);
        const double x = pitch * i;
        const double alpha = 0.68 + (1 - 0.68) * r;
        wave.bars.push_back({QRectF(x - 0.9 * bw, mid - half, 2.8 * bw, 2 * half), 1.4 * bw,
                             QRectF(x, mid - half, bw, 2 * half), 0.5 * bw, alpha, QPointF(x, mid - half),
                             QPointF(x, mid + half)});
    }
    return wave;
}

void NeonBarWave::paint(QPainter& painter, QSizeF size) const {
    const WaveGeometry wave = geometry(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    for (const WaveOrbit& orbit : wave.orbits) {
        if (orbit.points.empty())
            continue;
        QPainterPath path(orbit.points.front());
        for (std::size_t index = 1; index < orbit.points.size(); ++index)
            path.lineTo(orbit.points[index]);
        QPen pen(orbit.tint, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setOpacity(orbit.opacity);
        painter.strokePath(path, pen);
    }
    painter.setPen(Qt::NoPen);
    for (const WaveFleck& fleck : wave.flecks) {
        painter.setOpacity(fleck.opacity);
        painter.setBrush(fleck.tint);
        painter.drawEllipse(fleck.square);
    }
    for (const WaveBar& bar : wave.bars) {
        QLinearGradient shading(bar.shadingStart, bar.shadingEnd);
        shading.setStops(Metrics::barStops());
        painter.setOpacity(bar.alpha * 0.26);
        painter.fillPath(continuousRoundedRect(bar.glow, bar.glowRadius), shading);
        painter.setOpacity(bar.alpha);
        painter.fillPath(continuousRoundedRect(bar.core, bar.coreRadius), shading);
    }
    painter.setOpacity(1.0);
    painter.restore();
}

} // namespace tolvane::ui
