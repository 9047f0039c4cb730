#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tolvane::ui {

// A rounded rectangle with continuous corners: each corner eases from the straight edge into
// the curve (three Bézier segments over 1.528665 × radius of each edge) instead of meeting a
// quarter circle abruptly. When the sides are too short for that, the corner falls back to a
// circular arc of the largest radius that fits, so a capsule stays a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// A capsule over `rect`: ends as round as its shorter side allows.
QPainterPath capsule(const QRectF& rect);

} // namespace tolvane::ui
