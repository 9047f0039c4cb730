#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dictation/TakeActivity.h"
#include "model/DictationState.h"

namespace tolvane {

// What the pill is made from: the live take, or what the controller holds up of its own.
struct PillFacts {
    // What the live take's steps last reported it doing; none while no take is live, and while
    // its press is still being checked for secure input (nothing shows yet).
    std::optional<TakeActivity> activity;
    // The fallback engine being tried, by its display name, while `activity` is fallback.
    std::string fallbackEngineName;
    // What the controller holds up for a moment of its own: how the live take ended (cancelled,
    // failed, waiting to save its recording), a press it refused, a polish it held back.
    std::optional<DictationState> told;
};

// The pill's state for `facts`: the one place it is decided.
DictationState pillShows(const PillFacts& facts);

// Whether `shown` is the pill of a take at work (from its arming to its insertion).
bool showsTakeAtWork(DictationState::Case shown);

// The moves the pill makes from `from` to show `to`, each for the state machine's table to
// accept: none when it shows `to` already, else `to` itself, after the states the table has a
// take pass through on its way there where it goes by no direct move (see the .cpp).
std::vector<DictationState> pillMoves(const DictationState& from, const DictationState& to);

} // namespace tolvane
