#include "dictation/TakeLife.h"

#include <array>

namespace tolvane {

namespace {

using S = TakeState;
using E = TakeEvent;
// The state after each event, by state (rows) and event (columns, in TakeEvent's order); `no`
// marks a refusal. Once its text has landed, a take is landed: a cancel, a failure or a keeping
// for recovery no longer reaches it, while the steps that note its release and its hand-over to
// the next take still do. A take kept for recovery, cancelled or failed notes a late step and
// stays as it is, so a late step never revives a take, and is never handed over; a cancel or a
// failure no longer reaches a kept one either, whose recording is already on its way to safety.
constexpr std::optional<S> no = std::nullopt;
constexpr std::array<std::array<std::optional<S>, takeEventCount>, takeStateCount> table{{
    // approve, arm, stopCapture, handOver, land, closeEngine, keepForRecovery, cancel, fail
    {S::approved, no, no, no, no, no, no, S::cancelled, S::failed},                       // pressed
    {no, S::recording, no, no, no, no, S::keptForRecovery, S::cancelled, S::failed},      // approved
    {no, no, S::stopped, no, S::landed, no, S::keptForRecovery, S::cancelled, S::failed}, // recording
    {no, no, S::stopped, S::finishing, S::landed, no, S::keptForRecovery, S::cancelled, S::failed}, // stopped
    {no, no, S::finishing, no, S::landed, no, S::keptForRecovery, no, no},                         // finishing
    {no, no, S::landed, S::landed, S::landed, S::closingEngine, no, no, no},                        // landed
    {no, no, S::closingEngine, S::closingEngine, S::closingEngine, S::closingEngine, no, no, no},   // closingEngine
    {S::keptForRecovery, S::keptForRecovery, S::keptForRecovery, no, S::keptForRecovery, S::keptForRecovery,
     S::keptForRecovery, no, no}, // keptForRecovery
    {S::cancelled, S::cancelled, S::cancelled, no, S::cancelled, S::cancelled, S::cancelled, S::cancelled,
     S::cancelled},                                                                               // cancelled
    {S::failed, S::failed, S::failed, no, S::failed, S::failed, S::failed, S::failed, S::failed}, // failed
}};

} // namespace

std::optional<TakeState> TakeLife::next(TakeState from, TakeEvent event) {
    return table[static_cast<std::size_t>(from)][static_cast<std::size_t>(event)];
}

bool TakeLife::apply(TakeEvent event) {
    const std::optional<TakeState> to = next(state_, event);
    if (!to)
        return false;
    state_ = *to;
    passed_ |= 1u << static_cast<unsigned>(event);
    return true;
}

bool TakeLife::terminating() const {
    switch (state_) {
    case S::landed:
    case S::closingEngine:
    case S::keptForRecovery:
    case S::cancelled:
    case S::failed:
        return true;
    default:
        return false;
    }
}

std::string_view takeStateName(TakeState state) {
    static constexpr std::array<std::string_view, takeStateCount> names{
        "pressed", "approved",      "recording",       "stopped",   "finishing",
        "landed",  "closingEngine", "keptForRecovery", "cancelled", "failed"};
    return names[static_cast<std::size_t>(state)];
}

std::string_view takeEventName(TakeEvent event) {
    static constexpr std::array<std::string_view, takeEventCount> names{
        "approve",         "arm",    "stopCapture", "handOver", "land", "closeEngine",
        "keepForRecovery", "cancel", "fail"};
    return names[static_cast<std::size_t>(event)];
}

} // namespace tolvane
