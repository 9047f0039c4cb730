/*
 * Builds the table of sidebar destinations and decides how strongly a row's background is filled.
 * The table is made on first use from a fixed order, joining each destination's title to a symbol
 * name, a shortcut and a footer flag. Lookups by destination walk that same table and return
 * references into it.
 */
#include "ui/shell/DashboardNavigation.h"

#include <array>

namespace tolvane::ui {

namespace {

QString symbolOf(DashboardDestination destination) {
    switch (destination) {
    case DashboardDestination::home:
        return QStringLiteral("microphone");
    case DashboardDestination::dictionary:
        return QStringLiteral("character.book.closed");
    case DashboardDestination::snippets:
        return QStringLiteral("text.badge.plus");
    case DashboardDestination::styles:
        return QStringLiteral("paintbrush");
    case DashboardDestination::scratchpad:
        return QStringLiteral("note.text");
    case DashboardDestination::usage:
        return QStringLiteral("chart.bar");
    case DashboardDestination::settings:
        return QStringLiteral("gearshape");
    }
    // No default label above, so a compiler can warn when an enumerator is left out; a value
    // outside the enumeration gets an empty name.
    return {};
}

std::vector<NavigationItem> makeItems() {
    // The sidebar's order, which is also the order of the Ctrl+digit shortcuts.
    constexpr std::array order{DashboardDestination::home,       DashboardDestination::dictionary,
                               DashboardDestination::snippets,   DashboardDestination::styles,
                               DashboardDestination::scratchpad, DashboardDestination::usage,
                               DashboardDestination::settings};
    std::vector<NavigationItem> items;
    int position = 0;
    for (const DashboardDestination destination : order) {
        // Counted up before use, so home gets Ctrl+1 and settings, the seventh, Ctrl+7.
        ++position;
        const std::string_view name = title(destination);
        items.push_back({destination, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                         symbolOf(destination), QStringLiteral("Ctrl+%1").arg(position),
                         destination == DashboardDestination::settings});
    }
    return items;
}

} // namespace

const std::vector<NavigationItem>& navigationItems() {
    // Built once and const, so references to its items stay valid until static destruction.
    static const std::vector<NavigationItem> items = makeItems();
    return items;
}

const NavigationItem& navigationItem(DashboardDestination destination) {
    for (const NavigationItem& item : navigationItems())
        if (item.destination == destination)
            return item;
    // A destination missing from the table falls back to the first item, home.
    return navigationItems().front();
}

std::optional<NavigationFill> navigationFill(bool isSelected, bool isHovering) {
    if (isSelected)
        return NavigationFill{1.0};
    if (isHovering)
        return NavigationFill{0.5};
    return std::nullopt;
}

} // namespace tolvane::ui
