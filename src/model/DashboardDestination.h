#pragma once

#include <string_view>

#include <boost/describe/enum.hpp>

namespace tolvane {

// The pages of the dashboard sidebar. The raw values are also what the "debug.page"
// user default may name at start-up, so they stay the lower-case case names.
enum class DashboardDestination { home, dictionary, snippets, styles, scratchpad, usage, settings };
BOOST_DESCRIBE_ENUM(DashboardDestination, home, dictionary, snippets, styles, scratchpad, usage, settings)

// The sidebar title, which is not the raw value ("Writing Studio" for `styles`).
std::string_view title(DashboardDestination destination);

} // namespace tolvane
