#pragma once

#include <array>

#include <QColor>
#include <QRectF>

class QPainter;

namespace tolvane::ui {

// The four-colour G, drawn (no image) in the largest square that fits `offered`, at its
// top-leading corner. Angles of the ring run clockwise from the right, as y grows downwards.
void paintGoogleMark(QPainter& painter, const QRectF& offered);

struct GoogleMarkArc {
    double from;
    double to;
    QColor colour;
};
// The ring's arcs in drawing order: red, blue, green, yellow.
const std::array<GoogleMarkArc, 4>& googleMarkArcs();
QColor googleBlue();

} // namespace tolvane::ui
