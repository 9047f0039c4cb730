#include "ui/settings/GoogleMark.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

QColor googleBlue() { return QColor::fromRgbF(0.259f, 0.522f, 0.957f); }

const std::array<GoogleMarkArc, 4>& googleMarkArcs() {
    static const std::array<GoogleMarkArc, 4> arcs{{
        {188, 268, QColor::fromRgbF(0.918f, 0.263f, 0.208f)},
        {268, 336, googleBlue()},
        {22, 96, QColor::fromRgbF(0.204f, 0.659f, 0.325f)},
        {96, 188, QColor::fromRgbF(0.984f, 0.737f, 0.02f)},
    }};
    return arcs;
}

void paintGoogleMark(QPainter& painter, const QRectF& offered) {
    const double side = std::min(offered.width(), offered.height());
    if (!(side > 0))
        return;
    const QPointF centre = offered.topLeft() + QPointF(0.5 * side, 0.5 * side);
    const double radius = 0.36 * side;
    const double stroke = 0.26 * side;
    const QRectF ring(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const GoogleMarkArc& arc : googleMarkArcs()) {
        // Qt counts angles anticlockwise: a clockwise angle is its negative.
        QPainterPath path;
        path.arcMoveTo(ring, -arc.from);
        path.arcTo(ring, -arc.from, -(arc.to - arc.from));
        QPen pen(arc.colour, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(path, pen);
    }
    const double barWidth = radius + stroke / 2;
    const double barHeight = 0.78 * stroke;
    const QPointF barCentre = centre + QPointF(barWidth / 2, 0.03 * side);
    painter.fillRect(QRectF(barCentre - QPointF(barWidth / 2, barHeight / 2), QSizeF(barWidth, barHeight)),
                     googleBlue());
    painter.restore();
}

} // namespace tolvane::ui
