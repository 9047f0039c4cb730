/*
 * Maps each sidebar page to its fixed title through one switch. The views point at string
 * literals, so they stay valid for the whole run, and a value outside the enumerators gives an
 * empty view.
 */
#include "model/DashboardDestination.h"

namespace tolvane {

std::string_view title(DashboardDestination destination) {
    switch (destination) {
    case DashboardDestination::home:
        return "History";
    case DashboardDestination::dictionary:
        return "Dictionary";
    case DashboardDestination::snippets:
        return "Snippets";
    case DashboardDestination::styles:
        return "Writing Studio";
    case DashboardDestination::scratchpad:
        return "Scratchpad";
    case DashboardDestination::usage:
        return "Insights";
    case DashboardDestination::settings:
        return "Settings";
    }
    return {};
}

} // namespace tolvane
