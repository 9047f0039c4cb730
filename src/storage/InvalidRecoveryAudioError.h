#pragma once

#include "base/Error.h"

namespace tolvane {

// Audio that can never be rebuilt into a recording (nothing at all, or half a sample at
// the end) is refused before anything is stored. Its own type, so the recovery queue can
// drop such audio instead of retrying a save that can never succeed.
class InvalidRecoveryAudioError : public Error {
public:
    InvalidRecoveryAudioError()
        : Error("The recording is empty or cut off in the middle of a sample, so it cannot be kept for "
                "recovery.") {}
};

} // namespace tolvane
