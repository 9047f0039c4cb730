#include "ui/components/OverlayClearance.h"

#include <QApplication>
#include <QWidget>

namespace tolvane::ui {

namespace {

constexpr char keepClearProperty[] = "tolvaneKeepClearOfOverlays";

} // namespace

void markKeepClearOfOverlays(QWidget* widget) {
    widget->setProperty(keepClearProperty, true);
}

std::vector<QRect> keepClearAreas() {
    std::vector<QRect> areas;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized())
            continue;
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->property(keepClearProperty).toBool() && widget->isVisible())
                areas.emplace_back(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    }
    return areas;
}

} // namespace tolvane::ui
