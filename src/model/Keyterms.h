#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The one keyterm rule shared by the cloud speech engines, the broker client and the
// dictation controller: trimmed, non-empty, at most 80 UTF-16 code units.
std::optional<std::string> sanitizedKeyterm(std::string_view keyterm);
// Every entry sanitised in order, the refused ones dropped, the first 50 kept.
std::vector<std::string> sanitizedKeyterms(const std::vector<std::string>& keyterms);

} // namespace tolvane
