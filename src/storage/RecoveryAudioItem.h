#pragma once

#include <string>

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

    bool operator==(const RecoveryAudioItem&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecoveryAudioItem, (), (id, sessionID, createdAt, expiresAt, modelID, durationSeconds))

} // namespace tolvane
