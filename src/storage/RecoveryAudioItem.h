#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"

namespace tolvane {

// A waiting recording as the recovery coordinator and the history see it: the recovery
// row without its audio, which is opened only when a retry needs it.
struct RecoveryAudioItem {
    Uuid id{};
    Uuid sessionID{};
    Date createdAt{};
    Date expiresAt{};
    std::string modelID{};
    double durationSeconds = 0;
    // Recovery passes that ran an engine over it and failed; none again before `nextTryAt`.
    int tries = 0;
    std::optional<Date> nextTryAt{};
    // Cloud engines not to be paid again for this recording: they failed on it in a way a
    // retry would only repeat.
    std::vector<std::string> spentModelIDs{};

    bool operator==(const RecoveryAudioItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecoveryAudioItem, (), (id, sessionID, createdAt, expiresAt, modelID, durationSeconds, tries,
                                                   nextTryAt, spentModelIDs))

// What a recovery pass that ran an engine over a recording, and failed, leaves for the next.
struct RecoveryTry {
    std::optional<Date> nextTryAt{}; // none: no further try
    std::vector<std::string> spentModelIDs{};
};

} // namespace tolvane
