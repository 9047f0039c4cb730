/*
 * Turns the current state into its status line. Seven cases give fixed text and three use the
 * payload: a failure shows it unchanged, while polishHeldBack with "Refine" reads "Refine held
 * back · your words kept".
 */
#include "model/DictationState.h"

namespace tolvane {

std::string DictationState::displayText() const {
    switch (kind_) {
    case Case::idle:
        return "Ready";
    case Case::arming:
        return "Getting ready";
    case Case::listening:
        return "Listening";
    case Case::finalizing:
        return "Finishing transcript";
    case Case::cleaning:
        return "Cleaning up";
    case Case::inserting:
        return "Inserting";
    case Case::fallback:
        return "Using fallback · " + payload_;
    case Case::failed:
        return payload_;
    case Case::polishHeldBack:
        return payload_ + " held back · your words kept";
    case Case::canceled:
        return "Canceled";
    }
    return {};
}

} // namespace tolvane
