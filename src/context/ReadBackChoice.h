#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// The longest inserted text (UTF-16 units) that is read back, and the longest reading asked for.
inline constexpr std::int64_t kReadBackLimit = 2000;

// Among readings of the field at the insertion point, the one that is the smallest
// learnable edit of what we inserted: (expected, chosen reading), or none.
std::optional<std::pair<std::string, std::string>> bestEditedCandidate(const std::string& expected,
                                                                       const std::vector<std::string>& candidates);

} // namespace tolvane
