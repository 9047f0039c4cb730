#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/CleanupLevel.h"
#include "model/DictationContext.h"
#include "model/WritingProfile.h"
#include "model/WritingStyle.h"

namespace tolvane {

// What one dictation asks for, fixed when it starts. It is never stored or compared, so it
// has no JSON form and no equality: the result records what was actually used.
struct DictationRequest {
    // Becomes the result's `id`, the Ultra offer's session and the recovery audio's session.
    Uuid sessionID{};
    // Becomes the result's `createdAt`.
    Date startedAt{};
    // The models selected; a fallback may end up using others.
    std::string speechModelID{};
    std::string cleanupModelID{};
    std::string audioRoute{};
    WritingStyle style = WritingStyle::personal;
    std::optional<WritingProfile> writingProfile{};
    CleanupLevel cleanupLevel = CleanupLevel::none;
    std::int64_t dictionaryRevision = 0;
    DictationContext context{};
};

} // namespace tolvane
