#pragma once

#include <exception>
#include <optional>
#include <string>

#include "base/Uuid.h"

namespace tolvane {

class ContinuousClockSource;
class DictationState;
class Take;

// What one dictation came to, as the log records it: enough to tell a user's "nothing
// happened" apart from a refusal, a take with no speech, a moved focus or a cancel, and how
// long each part took. It never holds what was said or written.
struct DictationOutcomeNote {
    std::optional<Uuid> sessionID;
    // "inserted", "copied", "focusChanged", "refused", "failed", "canceled", ...
    std::string outcome;
    // The sentence the user was shown, or the insertion route; empty when there is none.
    std::string reason;
    std::string operation = "dictation";
    std::optional<double> takeSeconds;
    std::optional<double> keyDownToFirstAudioMilliseconds;
    // What the first audio waited for: the focused application's privacy check, then the
    // microphone opening.
    std::optional<double> privacyMilliseconds;
    std::optional<double> microphoneOpenMilliseconds;
    std::optional<double> heldMilliseconds;
    std::optional<double> releaseToInsertionMilliseconds;
    std::optional<double> totalMilliseconds;
    std::string speechModelID;
    std::string cleanupModelID;
};

// One line: "dictation <id> outcome=<…> reason="<…>" take=1.52s … speech=<engine> (stored id
// <…>) polish=<…>"; absent figures are left out.
std::string dictationOutcomeLine(const DictationOutcomeNote& note);
// Writes that line to the dictation-outcome log, for refusals made before the controller.
void logDictationOutcome(const DictationOutcomeNote& note);
// A start refused at key down (`sessionID`, once the take has one), on the engine it would have used.
void logRefusedStart(const std::exception_ptr& error, std::optional<Uuid> sessionID, const std::string& speechModelID);
// The live take's line as it is reset: `live` once arming built its record, else only its id;
// what the pill shows (`shown`) says whether it failed or was cancelled.
void logLiveOutcome(const Take* live, std::optional<Uuid> sessionID, const DictationState& shown,
                    const ContinuousClockSource& clock, const std::string& speechModelID);

} // namespace tolvane
