/*
 * Guards each change of the dictation state with a table keyed by the target state, listing the
 * sources it may be entered from. A normal run goes idle, arming, listening, finalizing, cleaning,
 * inserting and back to idle.
 */
#include "model/DictationStateMachine.h"

#include <initializer_list>

namespace tolvane {

// The base is built before the members, so its message must copy both strings; they are moved from
// only afterwards.
StateTransitionError::StateTransitionError(std::string from, std::string to)
    : Error("Invalid dictation state transition: " + from + " → " + to), from_(std::move(from)),
      to_(std::move(to)) {}

bool DictationStateMachine::isAllowed(DictationState::Case from, DictationState::Case to) {
    using C = DictationState::Case;
    auto fromAnyOf = [from](std::initializer_list<C> sources) {
        for (C source : sources)
            if (source == from)
                return true;
        return false;
    };
    switch (to) {
    case C::arming:
        return fromAnyOf({C::idle});
    case C::listening:
        return fromAnyOf({C::arming, C::fallback});
    case C::finalizing:
        return fromAnyOf({C::arming, C::listening, C::fallback});
    case C::cleaning:
        return fromAnyOf({C::finalizing});
    case C::inserting:
        return fromAnyOf({C::cleaning});
    case C::fallback:
        // A second fallback may replace the first, so fallback → fallback is the one
        // self-move allowed.
        return fromAnyOf({C::arming, C::listening, C::finalizing, C::fallback});
    case C::failed:
        return fromAnyOf({C::arming, C::listening, C::finalizing, C::cleaning, C::inserting, C::fallback});
    // Cancelling ends with finalizing: once cleaning or inserting has begun, the run can only go
    // on or fail.
    case C::canceled:
        return fromAnyOf({C::arming, C::listening, C::finalizing, C::fallback});
    case C::polishHeldBack:
        return fromAnyOf({C::idle});
    case C::idle:
        return fromAnyOf({C::inserting, C::failed, C::polishHeldBack, C::canceled});
    }
    return false;
}

void DictationStateMachine::transition(const DictationState& to) {
    // The check comes before the assignment, so a refused move leaves the state untouched.
    if (!isAllowed(state_.kind(), to.kind()))
        throw StateTransitionError(state_.displayText(), to.displayText());
    state_ = to;
}

} // namespace tolvane
