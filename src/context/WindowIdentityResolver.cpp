#include "context/WindowIdentityResolver.h"

#include <cmath>

namespace tolvane::WindowIdentityResolver {

std::optional<Candidate> candidate(const WindowListEntry& entry, std::int32_t pid) {
    if (entry.ownerProcess != pid)
        return std::nullopt;
    return Candidate{entry.number, entry.title, entry.bounds, entry.layer};
}

std::optional<std::uint32_t> resolveWindowIdentifier(std::int32_t pid, const std::optional<std::string>& windowTitle,
                                                     const std::optional<ScreenRect>& windowFrame,
                                                     const std::optional<std::vector<WindowListEntry>>& windows) {
    if (!windows)
        return std::nullopt;
    std::vector<Candidate> normal;
    for (const auto& entry : *windows)
        if (auto c = candidate(entry, pid); c && c->layer == 0)
            normal.push_back(*c);
    if (normal.empty())
        return std::nullopt;
    if (normal.size() == 1)
        return normal.front().identifier;
    if (!windowFrame)
        return std::nullopt;
    std::optional<double> bestScore;
    std::optional<std::uint32_t> best;
    for (const auto& c : normal) {
        if (!c.bounds)
            continue;
        const double distance = std::abs(c.bounds->x - windowFrame->x) + std::abs(c.bounds->y - windowFrame->y) +
                                std::abs(c.bounds->width - windowFrame->width) +
                                std::abs(c.bounds->height - windowFrame->height);
        if (!(distance <= 12))
            continue;
        double score = distance;
        const bool ownTitle = windowTitle && !windowTitle->empty();
        const bool theirTitle = c.title && !c.title->empty();
        if (ownTitle && theirTitle)
            score += *windowTitle == *c.title ? 0 : 100;
        else
            score += 5;
        if (!bestScore || score < *bestScore) {
            bestScore = score;
            best = c.identifier;
        }
    }
    return best;
}

} // namespace tolvane::WindowIdentityResolver
