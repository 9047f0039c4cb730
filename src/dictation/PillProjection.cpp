#include "dictation/PillProjection.h"

namespace tolvane {

namespace {

using Case = DictationState::Case;

// The pill of a take at work doing `activity`; none while its press is still being checked (nothing
// shows yet) and once its text was held back from the field (it has ended: the controller's note
// says where its words went).
std::optional<DictationState> shownAtWork(TakeActivity activity, const std::string& fallbackEngineName) {
    switch (activity) {
    case TakeActivity::pressed:
    case TakeActivity::heldBack:
        break;
    case TakeActivity::arming:
        return DictationState::arming();
    case TakeActivity::connected:
        return DictationState::listening();
    case TakeActivity::fallback:
        return DictationState::fallback(fallbackEngineName);
    case TakeActivity::finishing:
        return DictationState::finalizing();
    case TakeActivity::cleaning:
        return DictationState::cleaning();
    case TakeActivity::inserting:
        return DictationState::inserting();
    }
    return std::nullopt;
}

bool recordingOrFinishing(Case shown) {
    return shown == Case::arming || shown == Case::listening || shown == Case::fallback ||
           shown == Case::finalizing;
}

} // namespace

DictationState::Case shownAs(TakeActivity activity) {
    if (const std::optional<DictationState> atWork = shownAtWork(activity, {}))
        return atWork->kind();
    // Where the pill shows no step of the take, the step it had reached: a press still being
    // checked was on its way to arming, and a text held back had come through its finish.
    return activity == TakeActivity::pressed ? Case::arming : Case::finalizing;
}

DictationState pillShows(const PillFacts& facts) {
    const std::optional<DictationState> atWork =
        facts.activity ? shownAtWork(*facts.activity, facts.fallbackEngineName) : std::nullopt;
    if (facts.told) {
        // A cancel that comes once the take's words are being polished or put in the field
        // leaves the pill on that step until the take goes: the words may still land, and the
        // table cancels only a take still recording or finishing.
        if (facts.told->kind() == Case::canceled && atWork &&
            (atWork->kind() == Case::cleaning || atWork->kind() == Case::inserting))
            return *atWork;
        return *facts.told;
    }
    // A take whose text was held back from the field has ended: its note says where its words went.
    return atWork.value_or(DictationState::idle());
}

bool showsTakeAtWork(Case shown) {
    return recordingOrFinishing(shown) || shown == Case::cleaning || shown == Case::inserting;
}

std::vector<DictationState> pillMoves(const DictationState& from, const DictationState& to) {
    if (from == to)
        return {};
    // A text that needs no polish still passes the polishing step on its way into the field.
    if (from.kind() == Case::finalizing && to.kind() == Case::inserting)
        return {DictationState::cleaning(), to};
    // A press refused before its take showed anything was armed, and failed.
    if (from.kind() == Case::idle && to.kind() == Case::failed)
        return {DictationState::arming(), to};
    // A take that goes with no word of its own in the pill (a sleep, a quit, a press refused
    // before the pill showed it, a take with nothing said, a text held back from the field, a
    // cancel once its words were being polished) ends there as the table ends it: cancelled
    // while it records or finishes, failed once its text was being polished.
    if (to.kind() == Case::idle) {
        if (recordingOrFinishing(from.kind()))
            return {DictationState::canceled(), to};
        if (from.kind() == Case::cleaning)
            return {DictationState::failed({}), to};
    }
    return {to};
}

} // namespace tolvane
