#pragma once

#include <string_view>

#include <boost/describe/enum.hpp>

namespace tolvane {

// How hard the polish step edits a transcript. Prompts, validator limits and craft
// rules are all keyed by it, so the raw values are part of every stored record.
enum class CleanupLevel { none, light, medium, high, ultra };
BOOST_DESCRIBE_ENUM(CleanupLevel, none, light, medium, high, ultra)

// The short name a level goes by wherever the user sees it. `medium` and `high` share
// one name on purpose: they differ in the engine, not in what the user is promised.
std::string_view displayName(CleanupLevel level);
// The one-line promise shown beside the name in the writing studio.
std::string_view summary(CleanupLevel level);

} // namespace tolvane
