#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "model/DashboardDestination.h"

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

// One destination as the sidebar offers it.
struct NavigationItem {
    DashboardDestination destination;
    QString title;
    // The symbol name (Symbols.h maps it to an icon).
    QString symbol;
    // "Ctrl+N", N its position among all seven destinations, so Settings keeps 7 even though
    // its row sits apart in the footer.
    QString shortcut;
    // Settings stands alone at the foot of the sidebar; the rest are the main rows.
    bool inFooter = false;

    bool operator==(const NavigationItem&) const = default;
};

// All seven destinations in sidebar and shortcut order.
const std::vector<NavigationItem>& navigationItems();
const NavigationItem& navigationItem(DashboardDestination destination);

// A row's background: the fill token at this opacity, or nothing (clear).
struct NavigationFill {
    double opacity;
    bool operator==(const NavigationFill&) const = default;
};
// Full fill while selected (hovered or not), half while only hovered, clear otherwise.
std::optional<NavigationFill> navigationFill(bool isSelected, bool isHovering);

} // namespace tolvane::ui
