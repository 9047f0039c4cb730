#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowListPort.h"

namespace tolvane::WindowIdentityResolver {

struct Candidate {
    std::uint32_t identifier = 0;
    std::optional<std::string> title;
    std::optional<ScreenRect> bounds;
    int layer = 0;
};

// The candidate of one window-list entry for a process, or none when the entry belongs
// to another process.
std::optional<Candidate> candidate(const WindowListEntry& entry, std::int32_t pid);

// The window-server number of an accessibility window: the process's only ordinary
// window, or the one whose frame (within 12 points) and title fit best.
std::optional<std::uint32_t> resolveWindowIdentifier(std::int32_t pid, const std::optional<std::string>& windowTitle,
                                                     const std::optional<ScreenRect>& windowFrame,
                                                     const std::optional<std::vector<WindowListEntry>>& windows);

} // namespace tolvane::WindowIdentityResolver
