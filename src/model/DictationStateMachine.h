#pragma once

#include <string>

#include "base/Error.h"
#include "model/DictationState.h"

namespace tolvane {

// A move the transition table does not allow. `from` and `to` are the two states'
// status texts, because this description is what a user may end up reading.
class StateTransitionError : public Error {
public:
    StateTransitionError(std::string from, std::string to);

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }

private:
    std::string from_;
    std::string to_;
};

// The program's one dictation state. The dictation controller is its only user and calls
// it from the main thread one operation at a time; nothing here suspends, so a check and
// its write can never be split by another request.
class DictationStateMachine {
public:
    const DictationState& state() const { return state_; }

    // Moves to `to` when the table allows it; otherwise throws StateTransitionError and
    // leaves the state as it was.
    void transition(const DictationState& to);

    // Back to idle from anywhere, for tearing down a finished or abandoned dictation.
    void reset() { state_ = DictationState::idle(); }

private:
    static bool isAllowed(DictationState::Case from, DictationState::Case to);

    DictationState state_;
};

} // namespace tolvane
