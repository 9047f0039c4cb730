#include "ui/components/Shapes.h"

#include <algorithm>

namespace tolvane::ui {

namespace {
constexpr double extent = 1.52866483;
} // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    const double limit = std::min(rect.width(), rect.height()) / 2.0;
    const double r = std::max(0.0, radius);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    if (r * extent > limit) {
        path.addRoundedRect(rect, std::min(r, limit), std::min(r, limit));
        return path;
    }
    const double left = rect.left();
    const double top = rect.top();
    const double right = rect.right();
    const double bottom = rect.bottom();
    // One corner in its own frame: (along the edge it leaves, towards the next edge).
    struct Step {
        double along;
        double inward;
    };
    // Each segment's two control points and its end, from the first edge to the second.
    static constexpr Step segments[3][3] = {
        {{1.08849323, 0.0}, {0.86840689, 0.0}, {0.66993427, 0.06549600}},
        {{0.37282392, 0.19393583}, {0.19393568, 0.37282363}, {0.06549569, 0.66993493}},
        {{0.0, 0.86840686}, {0.0, 1.08849323}, {0.0, extent}},
    };
    // Corners clockwise from the top right: the corner point and the unit directions back
    // along the incoming edge (`back`) and forward along the outgoing edge (`forward`).
    struct Corner {
        QPointF point;
        QPointF back;
        QPointF forward;
    };
    const Corner corners[4] = {
        {{right, top}, {-1, 0}, {0, 1}},
        {{right, bottom}, {0, -1}, {-1, 0}},
        {{left, bottom}, {1, 0}, {0, -1}},
        {{left, top}, {0, 1}, {1, 0}},
    };
    const auto at = [r](const Corner& corner, Step step) {
        return corner.point + corner.back * (step.along * r) + corner.forward * (step.inward * r);
    };
    path.moveTo(left + extent * r, top);
    for (const Corner& corner : corners) {
        path.lineTo(at(corner, {extent, 0.0}));
        for (const auto& segment : segments)
            path.cubicTo(at(corner, segment[0]), at(corner, segment[1]), at(corner, segment[2]));
    }
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    return continuousRoundedRect(rect, std::min(rect.width(), rect.height()) / 2.0);
}

} // namespace tolvane::ui
