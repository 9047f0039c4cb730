#pragma once

#include <cstdint>

#include "model/DictationState.h"

namespace tolvane {

// What a take's steps are doing, as they report it: the pill is made from the live take's
// (PillProjection.h).
enum class TakeActivity : std::uint8_t {
    // Key down: its press is being checked for secure input, and nothing shows yet.
    pressed,
    // Let through and arming: no engine serves it yet.
    arming,
    // Its engine is attached while it still records.
    connected,
    // A fallback engine is being tried (`Take::fallbackEngineName`).
    fallback,
    // Released: its final transcript is on its way.
    finishing,
    // Its text is being polished.
    cleaning,
    // Its text is on its way into the field, or its row into History.
    inserting,
    // Ended by another key or a click: its text was held back from the field, kept in History only.
    heldBack,
};

// The step a take doing `activity` had reached, in the pill's words: what the outcome line of a
// take finishing beside the live one says it ended during. Made beside the pill's own reading of
// an activity (PillProjection.cpp), from which it differs only where the pill shows no step.
DictationState::Case shownAs(TakeActivity activity);

} // namespace tolvane
