#pragma once

#include <memory>
#include <optional>

#include "base/Uuid.h"

namespace tolvane {

class Take;
class TakeHost;

// The controller's live take as each of its parts reads it.
class LiveTakeView {
public:
    virtual ~LiveTakeView() = default;
    // The live take from key down, before its record is armed; none while no take is live.
    virtual std::shared_ptr<Take> liveTake() const = 0;
    // The live take once arming has built its record.
    virtual std::shared_ptr<Take> activeSession() const = 0;
    virtual std::optional<Uuid> currentSessionID() const = 0;
    // Whether the pill shows a take at work.
    virtual bool isLive() const = 0;
    virtual std::shared_ptr<TakeHost> takeHost() const = 0;
};

} // namespace tolvane
