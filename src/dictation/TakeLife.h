#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

// Where a take stands in its life. Its steps move it only through `TakeLife::apply`.
enum class TakeState : std::uint8_t {
    // Key down: the privacy check has not let it record yet.
    pressed,
    // The privacy check let it record: arming builds its record.
    approved,
    // Armed: its recording runs, or its release is on its way.
    recording,
    // Released and its recording off the microphone; still the live take.
    stopped,
    // Handed over: finishing beside the next take, in the order said.
    finishing,
    // Its text and row are done.
    landed,
    // Landed: only its engine is still being closed (a press may hand it over meanwhile).
    closingEngine,
    // A sleep, a quit or a failure beside the next take: its recording is kept for recovery.
    keptForRecovery,
    // Cancelled or discarded while live (or ended by a chord with nothing said).
    cancelled,
    // Failed while live.
    failed,
};

// What happens to a take.
enum class TakeEvent : std::uint8_t {
    approve,         // the privacy check let it record
    arm,             // arming built its record
    stopCapture,     // its recording came off the microphone
    handOver,        // a press let it finish beside the next take
    land,            // its text and row are done
    closeEngine,     // only its engine is left to close
    keepForRecovery, // a sleep, a quit or a failure beside the next take ended it
    cancel,          // cancelled, discarded, or ended by a chord with nothing said
    fail,            // failed while live
};

inline constexpr int takeStateCount = 10;
inline constexpr int takeEventCount = 9;

std::string_view takeStateName(TakeState state);
std::string_view takeEventName(TakeEvent event);

// The one place a take's state changes: a table of state × event → the state after, or a
// refusal, drawn in Take.h. A cancel or a failure overtakes a live take until its text has
// landed (a take finishing beside the next one ends by being kept for recovery instead); a late
// step that reaches a take already ended leaves it as it is. What a take has been through (approved, armed,
// off the microphone, handed over) is kept as it happens, whatever state it is in when it does:
// a cancel that came while arming still leaves a take that was armed.
class TakeLife {
public:
    // The state after `event` from `from`; none when the move is refused.
    static std::optional<TakeState> next(TakeState from, TakeEvent event);

    // Applies `event`: false, changing nothing, when the table refuses it.
    bool apply(TakeEvent event);

    TakeState state() const { return state_; }
    // The privacy check let it record.
    bool approved() const { return has(TakeEvent::approve); }
    // Arming built its record.
    bool armed() const { return has(TakeEvent::arm); }
    // Its recording came off the microphone.
    bool captureStopped() const { return has(TakeEvent::stopCapture); }
    // Handed over to finish beside the next take.
    bool handedOver() const { return has(TakeEvent::handOver); }
    // Its end has begun, however it ends: nothing may start a new step of it.
    bool terminating() const;
    // Cancelled, discarded or failed while live.
    bool ending() const { return state_ == TakeState::cancelled || state_ == TakeState::failed; }
    // Landed, and only its engine is being closed.
    bool closingEngine() const { return state_ == TakeState::closingEngine; }

private:
    bool has(TakeEvent event) const { return (passed_ & (1u << static_cast<unsigned>(event))) != 0; }

    TakeState state_ = TakeState::pressed;
    std::uint32_t passed_ = 0;
};

} // namespace tolvane
