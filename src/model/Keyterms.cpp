/*
 * Cleans user-supplied keyterms one at a time or as a capped list.
 */
#include "model/Keyterms.h"

#include "base/Text.h"

namespace tolvane {

namespace {
constexpr std::size_t maximumKeytermUTF16 = 80;
constexpr std::size_t maximumKeyterms = 50;
} // namespace

std::optional<std::string> sanitizedKeyterm(std::string_view keyterm) {
    auto trimmed = text::trimmed(keyterm);
    if (trimmed.empty() || text::utf16Count(trimmed) > maximumKeytermUTF16)
        return std::nullopt;
    return trimmed;
}

std::vector<std::string> sanitizedKeyterms(const std::vector<std::string>& keyterms) {
    std::vector<std::string> kept;
    for (const auto& keyterm : keyterms) {
        // The cap counts kept entries, not inputs, so refused ones take no place: 10 blanks
        // followed by 60 usable terms still give 50. Repeated terms are not merged.
        if (kept.size() == maximumKeyterms)
            break;
        if (auto sanitized = sanitizedKeyterm(keyterm))
            kept.push_back(std::move(*sanitized));
    }
    return kept;
}

} // namespace tolvane
