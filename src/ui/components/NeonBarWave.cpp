#include "ui/components/NeonBarWave.h"

#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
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
    static const QGradientStops stops{
        {0.0, Palette::neonGreen()}, {0.5, Palette::neonMint()}, {1.0, Palette::neonTeal()}};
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

// Low at both ends, full in the middle.
double envelopeAt(double p) {
    return std::pow(std::sin(p * std::numbers::pi), 0.75) * 0.95 + 0.05;
}

// The working band's peak, as a share of the tallest bar.
constexpr double workingGain = 0.8;

// More bars than any screen holds is a caller's mistake, not a picture.
constexpr double maximumBars = 100000;

// Bar `index`'s share of the room at time `t`, above 0 and at most 1, before the loudness.
double ripple(int index, double spread, double t) {
    const double i = index;
    const double p = i / spread;
    const double a = std::sin(t * 1.19 - 7 * p);
    const double b = std::sin(t * 0.72 + 3.1 * p + 1.3);
    const double swell = std::pow((0.62 * a + 0.38 * b + 1) / 2, 1.8);
    const double flicker = (std::sin(12.9 * i + t * (std::fmod(i, 2.3) + 6.8)) + 1) / 2;
    const double grain = 0.34 + (1 - 0.34) * (std::sin(38.63 * i) + 1) / 2;
    return envelopeAt(p) * grain * (flicker * 0.7 + 0.3) * (swell * 0.78 + 0.22);
}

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
                drawn.points.emplace_back(x,
                                          mid + orbit.reach * mid *
                                                    std::sin(orbit.phase + t * 0.16 +
                                                             orbit.cycles * across * 2 * std::numbers::pi));
            }
            wave.orbits.push_back(std::move(drawn));
        }
        for (const Fleck& fleck : Metrics::flecks())
            wave.flecks.push_back({QRectF(w * fleck.x - fleck.radius, h * fleck.y - fleck.radius,
                                          2 * fleck.radius, 2 * fleck.radius),
                                   fleck.tint, fleck.opacity});
    }

    const int n = static_cast<int>(fitted);
    const int count = n > 1 ? n : 1;
    const double bw = (w - barGap * (count - 1)) / count;
    const double pitch = bw + barGap;
    const double spread = n > 1 ? count - 1 : 1;
    const double maxHalf = h / 2.0 - capInset;
    const double gain = energy * 0.75 + silentGain;
    double tallest = 0;
    if (tallestFollowsEnergy && !working)
        for (int index = 0; index < count; ++index)
            tallest = std::max(tallest, ripple(index, spread, t));
    wave.bars.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const double i = index;
        const double p = i / spread;
        const double envelope = envelopeAt(p);
        double r = ripple(index, spread, t);
        double barGain = gain;
        if (working) {
            // The band enters from beyond the left end and leaves beyond the right one.
            const double centre = std::fmod(std::abs(t) * 0.55, 1.4) - 0.2;
            const double band = std::exp(-(p - centre) * (p - centre) / (2 * 0.09 * 0.09));
            r = envelope * (0.3 + 0.7 * band);
            barGain = workingGain;
        }
        const double share = tallest > 0 ? r / tallest : r;
        const double half =
            barGain * share < 1 ? std::max(maxHalf * barGain * share, 1.0) : std::max(maxHalf, 1.0);
        const double x = pitch * i;
        const double alpha = 0.68 + (1 - 0.68) * r;
        wave.bars.push_back({QRectF(x - 0.9 * bw, mid - half, 2.8 * bw, 2 * half), 1.4 * bw,
                             QRectF(x, mid - half, bw, 2 * half), 0.5 * bw, alpha, QPointF(x, mid - half),
                             QPointF(x, mid + half)});
    }
    return wave;
}

namespace {

void paintOrbits(QPainter& painter, const WaveGeometry& wave, double base) {
    for (const WaveOrbit& orbit : wave.orbits) {
        if (orbit.points.empty())
            continue;
        QPainterPath path(orbit.points.front());
        for (std::size_t index = 1; index < orbit.points.size(); ++index)
            path.lineTo(orbit.points[index]);
        QPen pen(orbit.tint, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setOpacity(base * orbit.opacity);
        painter.strokePath(path, pen);
    }
}

void paintFlecks(QPainter& painter, const WaveGeometry& wave, double base) {
    painter.setPen(Qt::NoPen);
    for (const WaveFleck& fleck : wave.flecks) {
        painter.setOpacity(base * fleck.opacity);
        painter.setBrush(fleck.tint);
        painter.drawEllipse(fleck.square);
    }
}

} // namespace

void NeonBarWave::paint(QPainter& painter, QSizeF size) const {
    const WaveGeometry wave = geometry(size);
    // Every opacity below is a share of the one the caller set (a dimmed wave stays dimmed).
    const double base = painter.opacity();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    paintOrbits(painter, wave, base);
    paintFlecks(painter, wave, base);
    for (const WaveBar& bar : wave.bars) {
        QLinearGradient shading(bar.shadingStart, bar.shadingEnd);
        shading.setStops(Metrics::barStops());
        painter.setOpacity(base * bar.alpha * 0.26);
        painter.fillPath(continuousRoundedRect(bar.glow, bar.glowRadius), shading);
        painter.setOpacity(base * bar.alpha);
        painter.fillPath(continuousRoundedRect(bar.core, bar.coreRadius), shading);
    }
    painter.restore();
}

namespace {

// The bar gradient's three stops as premultiplied components 0…1 (the neon colours are
// opaque), read once like the stops themselves.
struct StopColours {
    double colour[3][4]; // alpha, red, green, blue
};

const StopColours& stopColours() {
    static const StopColours colours = [] {
        StopColours made{};
        const QGradientStops& stops = Metrics::barStops();
        for (int i = 0; i < 3; ++i) {
            const QColor c = stops[static_cast<std::size_t>(i)].second;
            const double a = c.alphaF();
            made.colour[i][0] = a;
            made.colour[i][1] = c.redF() * a;
            made.colour[i][2] = c.greenF() * a;
            made.colour[i][3] = c.blueF() * a;
        }
        return made;
    }();
    return colours;
}

// The gradient at `t` (0 at the bar's top, 1 at its bottom), as the painter interpolates it.
void gradientAt(double t, double out[4]) {
    const StopColours& stops = stopColours();
    t = std::clamp(t, 0.0, 1.0);
    const int from = t < 0.5 ? 0 : 1;
    const double f = (t - 0.5 * from) * 2;
    for (int c = 0; c < 4; ++c)
        out[c] = stops.colour[from][c] + (stops.colour[from + 1][c] - stops.colour[from][c]) * f;
}

// Coverage of the pixel centred at (px, py) by a rounded rectangle with centre (cx, cy), half
// extents (hx, hy) and corner radius r, from its signed distance: exact along straight edges
// and within a sliver of a pixel along the round ends.
double roundedCoverage(double px, double py, double cx, double cy, double hx, double hy, double r) {
    const double qx = std::abs(px - cx) - (hx - r);
    const double qy = std::abs(py - cy) - (hy - r);
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    const double outside = std::sqrt(ox * ox + oy * oy);
    const double distance = outside + std::min(std::max(qx, qy), 0.0) - r;
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Adds, saturating, `colour` × `weight` to one premultiplied ARGB pixel: the painter's
// plus-lighter blend of an opaque colour at that opacity.
inline void addPixel(QRgb& pixel, const double colour[4], double weight) {
    const auto channel = [&](int shift, double value) {
        const int sum =
            static_cast<int>((pixel >> shift) & 0xff) + static_cast<int>(std::lround(value * weight * 255.0));
        return static_cast<QRgb>(std::min(sum, 255)) << shift;
    };
    pixel = channel(24, colour[0]) | channel(16, colour[1]) | channel(8, colour[2]) | channel(0, colour[3]);
}

// The same as addPixel for a colour in 1/256ths of a level and a weight in 1/256ths.
inline void addScaledPixel(QRgb& pixel, const std::array<int, 4>& scaled, int weight) {
    const auto channel = [&](int shift, int value) {
        const int sum = static_cast<int>((pixel >> shift) & 0xff) + ((value * weight + 32768) >> 16);
        return static_cast<QRgb>(std::min(sum, 255)) << shift;
    };
    pixel = channel(24, scaled[0]) | channel(16, scaled[1]) | channel(8, scaled[2]) | channel(0, scaled[3]);
}

// One rounded rectangle of a bar in device pixels: its centre, half extents, corner radius,
// opacity and the columns it touches.
struct BarShape {
    double cx, cy, hx, hy, r, opacity;
    int left, right;

    BarShape(const QRectF& rect, double radius, double alpha, int width)
        : cx(rect.center().x()), cy(rect.center().y()), hx(rect.width() / 2), hy(rect.height() / 2),
          r(std::clamp(radius, 0.0, std::min(hx, hy))), opacity(alpha),
          left(std::max(0, static_cast<int>(std::floor(rect.left())))),
          right(std::min(width - 1, static_cast<int>(std::ceil(rect.right())) - 1)) {}
    bool empty() const { return !(hx > 0) || !(hy > 0) || !(opacity > 0) || left > right; }
    // Coverage of column x in a row that lies wholly between the round ends.
    double side(int x) const { return std::clamp(0.5 - (std::abs(x + 0.5 - cx) - hx), 0.0, 1.0); }
};

// A bar's glow and core, which share their rows and their shading (one colour per pixel row
// from `firstRow`), laid into `image` with the painter's plus-lighter blend. Rows wholly
// between the round ends of both see only side edges, the same in every row: there the two
// shapes' coverages at their opacities are summed once per column, in 1/256ths, and those
// rows, nearly all of a bar, are added in whole numbers in one pass.
void addBar(QImage& image, const BarShape& glow, const BarShape& core,
            const std::vector<std::array<double, 4>>& rowColours, int firstRow) {
    if (glow.empty() && core.empty())
        return;
    const BarShape& outer = glow.empty() ? core : glow;
    const int left = core.empty() ? outer.left : std::min(outer.left, core.left);
    const int right = core.empty() ? outer.right : std::max(outer.right, core.right);
    const int top = std::max(0, static_cast<int>(std::floor(outer.cy - outer.hy)));
    const int bottom = std::min(image.height() - 1, static_cast<int>(std::ceil(outer.cy + outer.hy)) - 1);
    constexpr int maximumColumns = 64;
    const int columns = std::min(right - left + 1, maximumColumns);
    if (columns <= 0 || top > bottom)
        return;
    std::array<int, maximumColumns> weights{};
    for (int column = 0; column < columns; ++column) {
        const int x = left + column;
        double weight = 0;
        for (const BarShape* shape : {&glow, &core})
            if (!shape->empty() && x >= shape->left && x <= shape->right)
                weight += shape->opacity * shape->side(x);
        weights[static_cast<std::size_t>(column)] = static_cast<int>(std::lround(weight * 256.0));
    }
    const auto straightHalf = [](const BarShape& shape) {
        return shape.empty() ? std::numeric_limits<double>::infinity() : shape.hy - shape.r - 0.5;
    };
    const double straight = std::min(straightHalf(glow), straightHalf(core));
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = top; y <= bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + stride * y);
        const std::size_t row =
            static_cast<std::size_t>(std::clamp(y - firstRow, 0, static_cast<int>(rowColours.size()) - 1));
        const double* colour = rowColours[row].data();
        if (std::abs(y + 0.5 - outer.cy) <= straight) {
            std::array<int, 4> scaled{};
            for (std::size_t c = 0; c < 4; ++c)
                scaled[c] = static_cast<int>(std::lround(colour[c] * 255.0 * 256.0));
            for (int column = 0; column < columns; ++column) {
                const int weight = weights[static_cast<std::size_t>(column)];
                if (weight > 0)
                    addScaledPixel(line[left + column], scaled, weight);
            }
            continue;
        }
        for (const BarShape* shape : {&glow, &core}) {
            if (shape->empty())
                continue;
            for (int x = shape->left; x <= std::min(shape->right, left + columns - 1); ++x) {
                const double coverage =
                    roundedCoverage(x + 0.5, y + 0.5, shape->cx, shape->cy, shape->hx, shape->hy, shape->r);
                if (coverage > 0)
                    addPixel(line[x], colour, shape->opacity * coverage);
            }
        }
    }
}

QRectF scaled(const QRectF& rect, double ratio) {
    return {rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio};
}

// The share of a pixel-sized box, seen along a direction whose components have the sizes
// `a` ≤ `b` (a unit square projects onto it as the sum of two uniform spreads of widths a and
// b), that lies below `u`: integrating it across a straight band gives the exact area coverage
// the painter's anti-aliasing computes.
double boxShareBelow(double u, double a, double b) {
    const double h = (a + b) / 2;
    if (u <= -h)
        return 0;
    if (u >= h)
        return 1;
    if (a < 1e-6)
        return (u + b / 2) / b;
    const double k = (b - a) / 2;
    if (u < -k)
        return (u + h) * (u + h) / (2 * a * b);
    if (u <= k)
        return (u + h - a / 2) / b;
    return 1 - (h - u) * (h - u) / (2 * a * b);
}

// One orbit, as the painter strokes its polyline (width 1.3, round ends), laid column by column
// into device pixels: each pixel's coverage by the band around the segment above it.
void addOrbit(QImage& image, const WaveOrbit& orbit, double ratio) {
    const std::vector<QPointF>& points = orbit.points;
    if (points.size() < 2 || !(orbit.opacity > 0))
        return;
    const double a = orbit.tint.alphaF();
    const double colour[4] = {a, orbit.tint.redF() * a, orbit.tint.greenF() * a, orbit.tint.blueF() * a};
    const double half = 0.65 * ratio;
    const double firstX = points.front().x() * ratio;
    const double lastX = points.back().x() * ratio;
    const int left = std::max(0, static_cast<int>(std::floor(firstX - half)));
    const int right = std::min(image.width() - 1, static_cast<int>(std::ceil(lastX + half)));
    const int bottomRow = image.height() - 1;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto pixel = [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(bits + stride * y)[x]; };
    std::size_t segment = 0;
    for (int column = left; column <= right; ++column) {
        const double cx = column + 0.5;
        if (cx < firstX || cx > lastX) {
            // The round end around the first or last point.
            const QPointF end = (cx < firstX ? points.front() : points.back()) * ratio;
            const int top = std::max(0, static_cast<int>(std::floor(end.y() - half - 1)));
            const int bottom = std::min(bottomRow, static_cast<int>(std::ceil(end.y() + half + 1)));
            for (int y = top; y <= bottom; ++y) {
                const double dx = cx - end.x();
                const double dy = y + 0.5 - end.y();
                const double coverage = std::clamp(half + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
                if (coverage > 0)
                    addPixel(pixel(column, y), colour, orbit.opacity * coverage);
            }
            continue;
        }
        while (segment + 2 < points.size() && points[segment + 1].x() * ratio < cx)
            ++segment;
        const QPointF from = points[segment] * ratio;
        const QPointF to = points[segment + 1] * ratio;
        const double run = to.x() - from.x();
        const double slope = run > 0 ? (to.y() - from.y()) / run : 0;
        const double centre = from.y() + slope * (cx - from.x());
        const double length = std::sqrt(1 + slope * slope);
        const double across = std::abs(slope) / length;
        const double down = 1 / length;
        const double lo = std::min(across, down);
        const double hi = std::max(across, down);
        const double reach = (half + (lo + hi) / 2) * length;
        const int top = std::max(0, static_cast<int>(std::floor(centre - reach)));
        const int bottom = std::min(bottomRow, static_cast<int>(std::ceil(centre + reach)));
        for (int y = top; y <= bottom; ++y) {
            const double distance = (y + 0.5 - centre) / length;
            const double coverage =
                boxShareBelow(half - distance, lo, hi) - boxShareBelow(-half - distance, lo, hi);
            if (coverage > 0)
                addPixel(pixel(column, y), colour, orbit.opacity * coverage);
        }
    }
}

} // namespace

void NeonBarWaveRaster::paint(QPainter& painter, const NeonBarWave& wave, QSizeF size, QColor background) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (pixels.isEmpty())
        return;
    const WaveGeometry geometry = wave.geometry(size);

    if (base_.size() != pixels || base_.devicePixelRatioF() != ratio || baseColor_ != background ||
        baseOrnaments_ != wave.showOrnaments) {
        base_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        base_.setDevicePixelRatio(ratio);
        base_.fill(background);
        QPainter under(&base_);
        under.setRenderHint(QPainter::Antialiasing);
        under.setCompositionMode(QPainter::CompositionMode_Plus);
        paintFlecks(under, geometry, 1.0); // they stand still: drawn once per size and colour
        under.end();
        // Over an opaque background every pixel stays opaque (the additions saturate), and an
        // opaque frame is copied onto the window rather than blended.
        if (background.alpha() == 255)
            base_.convertTo(QImage::Format_RGB32);
        baseColor_ = background;
        baseOrnaments_ = wave.showOrnaments;
        frame_ = QImage(pixels, base_.format());
        frame_.setDevicePixelRatio(ratio);
    }
    // The frame's pixels are kept too: a fresh image each frame would cost the allocator and the
    // kernel more than the copy.
    std::memcpy(frame_.bits(), base_.constBits(), static_cast<std::size_t>(base_.sizeInBytes()));
    for (const WaveOrbit& orbit : geometry.orbits)
        addOrbit(frame_, orbit, ratio);

    std::vector<std::array<double, 4>> rows;
    for (const WaveBar& bar : geometry.bars) {
        // The shading runs from the bar's top to its bottom; one colour per pixel row.
        const double top = bar.shadingStart.y() * ratio;
        const double span = (bar.shadingEnd.y() - bar.shadingStart.y()) * ratio;
        const QRectF glow = scaled(bar.glow, ratio);
        const int firstRow = static_cast<int>(std::floor(glow.top()));
        const int lastRow = static_cast<int>(std::ceil(glow.bottom()));
        rows.resize(static_cast<std::size_t>(std::max(lastRow - firstRow, 1)));
        for (std::size_t i = 0; i < rows.size(); ++i)
            gradientAt(span > 0 ? (firstRow + static_cast<double>(i) + 0.5 - top) / span : 0.0,
                       rows[i].data());
        addBar(frame_, BarShape(glow, bar.glowRadius * ratio, bar.alpha * 0.26, frame_.width()),
               BarShape(scaled(bar.core, ratio), bar.coreRadius * ratio, bar.alpha, frame_.width()), rows,
               firstRow);
    }
    painter.drawImage(QRectF(QPointF(0, 0), size), frame_);
}

} // namespace tolvane::ui
