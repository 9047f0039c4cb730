/*
 * Turns the end of a dictation, or the refusal of a press, into one log line of key=value fields.
 * Each road fills a DictationOutcomeNote and passes it to dictationOutcomeLine, which alone
 * decides the order and spelling of the fields. For a take with a record, Take::outcomeNote draws
 * the note from the take's own fields; the live road then lets the pill's failed or canceled state
 * override it, while a take finishing beside the next one is logged as it stands. Nothing here
 * changes the take.
 */
#include "dictation/DictationOutcomeLog.h"

#include <cmath>
#include <cstdio>

#include "base/Log.h"
#include "dictation/Take.h"
#include "dictation/TakeNotices.h"
#include "model/WendralError.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

namespace {

const Logger& outcomeLogger() {
    static const Logger log("dictation-outcome");
    return log;
}

// An absent or non-finite value adds nothing, so a figure never measured can't be mistaken for a
// measured zero. For example "take", 3.14159, "s" and 2 decimals add " take=3.14s".
void appendFigure(std::string& line, const char* name, std::optional<double> value, const char* unit,
                  int decimals) {
    if (!value || !std::isfinite(*value))
        return;
    // snprintf cuts what doesn't fit instead of overrunning. The longest name passed here,
    // releaseToInsert, leaves 28 characters for the number.
    char figure[48];
    std::snprintf(figure, sizeof figure, " %s=%.*f%s", name, decimals, *value, unit);
    line += figure;
}

// A reason is one of the program's own sentences; quotes and line breaks in it must still
// leave one line that a reader can split.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The backslash is escaped too; otherwise a text ending in one would seem to escape the
        // closing quote.
        if (c == '"' || c == '\\')
            out += '\\';
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out + '"';
}

// Coarse outcome for the line; outcomeNote puts the finer case in the reason. An unverified
// accessibility replacement counts as inserted, an unverified paste does not.
std::string outcomeOfInsertion(InsertionOutcome outcome) {
    switch (outcome) {
    case InsertionOutcome::accessibilityReplacement:
    case InsertionOutcome::accessibilityReplacementUnverified:
    case InsertionOutcome::pasteboardPaste:
        return "inserted";
    case InsertionOutcome::pasteboardPasteUnverified:
        // Sent and read, but nothing showed it arrive: never counted as inserted.
        return "pastedUnverified";
    case InsertionOutcome::copiedForManualInsertion:
        return "copied";
    case InsertionOutcome::focusChanged:
        return "focusChanged";
    case InsertionOutcome::secureField:
        return "secureField";
    case InsertionOutcome::failed:
        return "insertionFailed";
    case InsertionOutcome::notAttempted:
        break;
    }
    return "notInserted";
}

} // namespace

std::string dictationOutcomeLine(const DictationOutcomeNote& note) {
    // The dash holds the id's place, so outcome= stays the third word.
    std::string line = "dictation " + (note.sessionID ? note.sessionID->toString() : std::string("-"));
    line += " outcome=" + note.outcome;
    if (!note.reason.empty())
        line += " reason=" + quoted(note.reason);
    // Written only for other operations: a line without it is a plain dictation.
    if (note.operation != "dictation")
        line += " operation=" + note.operation;
    appendFigure(line, "take", note.takeSeconds, "s", 2);
    appendFigure(line, "firstAudio", note.keyDownToFirstAudioMilliseconds, "ms", 0);
    appendFigure(line, "privacy", note.privacyMilliseconds, "ms", 0);
    appendFigure(line, "micOpen", note.microphoneOpenMilliseconds, "ms", 0);
    appendFigure(line, "held", note.heldMilliseconds, "ms", 0);
    appendFigure(line, "releaseToInsert", note.releaseToInsertionMilliseconds, "ms", 0);
    appendFigure(line, "total", note.totalMilliseconds, "ms", 0);
    if (!note.speechModelID.empty())
        line += " speech=" + SpeechProviderFactory::logLabel(note.speechModelID);
    if (!note.cleanupModelID.empty())
        line += " polish=" + note.cleanupModelID;
    return line;
}

void logDictationOutcome(const DictationOutcomeNote& note) {
    outcomeLogger().info(dictationOutcomeLine(note));
}

void logRefusedStart(const std::exception_ptr& error, std::optional<Uuid> sessionID, const std::string& speechModelID) {
    DictationOutcomeNote note;
    note.sessionID = sessionID;
    note.outcome = "refused";
    note.reason = takeErrorText(error);
    // Rethrowing is how the type behind an exception_ptr is found, and a null one must not be
    // rethrown. A WendralError puts its kind before the sentence; anything else keeps the plain
    // text set above.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const WendralError& refusal) {
        note.reason = std::string(caseName(refusal.kind())) + ": " + note.reason;
    } catch (...) {
    }
    note.speechModelID = speechModelID;
    outcomeLogger().info(dictationOutcomeLine(note));
}

void logLiveOutcome(const Take* live, std::optional<Uuid> sessionID, const DictationState& shown,
                    const ContinuousClockSource& clock, const std::string& speechModelID) {
    // With neither a take nor an id there is no dictation to report.
    if (!sessionID && !live)
        return;
    DictationOutcomeNote note;
    if (live) {
        note = live->outcomeNote(shown.kind(), clock.now());
    } else {
        note.sessionID = sessionID;
        // Ended from outside the dictation, before arming built its record.
        note.outcome = "ended";
        note.reason = "while " + std::string(caseName(shown.kind()));
        note.speechModelID = speechModelID;
    }
    // The pill has the last word on failure and cancellation. A canceled take without an insertion
    // outcome arrives as "ended", "while canceled"; the reason is cleared because it would only
    // repeat the outcome.
    switch (shown.kind()) {
    case DictationState::Case::failed:
        note.outcome = "failed";
        note.reason = shown.payload();
        break;
    case DictationState::Case::canceled:
        note.outcome = "canceled";
        note.reason.clear();
        break;
    default:
        break;
    }
    outcomeLogger().info(dictationOutcomeLine(note));
}

// Withheld insertion is tested first, so such a take reads keptInHistory even though it has an
// insertion outcome. Only a take with neither falls through to "ended".
DictationOutcomeNote Take::outcomeNote(DictationState::Case shown, ContinuousInstant now) const {
    DictationOutcomeNote note;
    note.sessionID = sessionID();
    if (withholdsInsertion) {
        // Ended by another key or a click: kept in History when something was said.
        const bool kept = initialInsertionOutcome.has_value();
        note.outcome = kept ? "keptInHistory" : "discarded";
        note.reason = kept ? "ended by another key or click" : "ended by another key or click, no speech";
    } else if (initialInsertionOutcome) {
        note.outcome = outcomeOfInsertion(*initialInsertionOutcome);
        // The clipboard reason applies only to a failed insertion. Typing comes next: a typed
        // pasteboardPaste logs outcome=inserted with reason "typed".
        if (clipboardAdvice == ClipboardAdvice::copyNotSetAside &&
            *initialInsertionOutcome == InsertionOutcome::failed)
            note.reason = std::string(TakeNotices::copyNotSetAsideReason);
        else if (insertionTyped)
            // Kept as a paste, but it went in key by key: the line says so.
            note.reason = *initialInsertionOutcome == InsertionOutcome::pasteboardPaste ? "typed" : "typedUnverified";
        else
            note.reason = std::string(caseName(*initialInsertionOutcome));
    } else {
        // Ended from outside the dictation: sleep, quit or sign-out.
        note.outcome = "ended";
        note.reason = "while " + std::string(caseName(shown));
    }
    if (voiceEditSelection)
        note.operation = "voiceEdit";
    // The stored duration wins over the capture's own count; with neither, take= is left out.
    if (audioDurationSeconds)
        note.takeSeconds = audioDurationSeconds;
    else if (audio)
        note.takeSeconds = audio->capturedDurationSeconds();
    note.keyDownToFirstAudioMilliseconds = timings.keyDownToFirstAudioMilliseconds;
    note.privacyMilliseconds = timings.privacyBoundaryMilliseconds;
    note.microphoneOpenMilliseconds = timings.audioEngineStartMilliseconds;
    // Both spans start at key down: released after 2.4 s and logged at 3.1 s gives held=2400ms and
    // total=3100ms. A take never released has no held figure.
    if (releaseInstant)
        note.heldMilliseconds = millisecondsBetween(keyDownInstant, *releaseInstant);
    note.releaseToInsertionMilliseconds = timings.releaseToStayingText();
    note.totalMilliseconds = millisecondsBetween(keyDownInstant, now);
    // Falls back to the model requested, so the name alone doesn't prove that model ran.
    note.speechModelID = !actualSpeechModelID.empty() ? actualSpeechModelID : request.speechModelID;
    note.cleanupModelID = !actualCleanupModelID.empty() ? actualCleanupModelID : request.cleanupModelID;
    return note;
}

void Take::logFinishingOutcome(ContinuousInstant now) const {
    // A take finishing beside the next one is not on the pill, which is the live take's: its line
    // says what it was doing itself, as the pill would have shown it.
    outcomeLogger().info(dictationOutcomeLine(outcomeNote(shownAs(activity_), now)));
}

} // namespace tolvane
