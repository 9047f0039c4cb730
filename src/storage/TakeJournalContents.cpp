/*
 * Turns the state a journal reader left in the struct into two verdicts and a log text. The
 * verdicts build on each other: `endedEarly()` first rules out whatever `recordingCutShort()`
 * reports, so the two are never both true. The text is built in layers, `describe()` putting the
 * state of the file before the list from `keptSummary()`. Nothing here changes the struct, so the
 * calls can come in any order once it is filled.
 */
#include "storage/TakeJournalContents.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tolvane {

namespace {

std::string seconds(double value) {
    char text[32];
    // Rounded to two places, so a shortfall of a few milliseconds can print equal figures: 9.998
    // kept of 10 reads "10.00 s of audio (of 10.00 s recorded)".
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

std::string chunks(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " chunk" : " chunks");
}

} // namespace

double TakeJournalContents::secondsLostInGaps() const {
    double lost = 0;
    for (const Gap& gap : gaps)
        lost += gap.lostSeconds;
    return lost;
}

bool TakeJournalContents::recordingCutShort() const {
    if (kept == Kept::nothing || !gaps.empty())
        return true;
    // Compared before the sealed end is looked at: a seal does not excuse audio shorter than the
    // length it states.
    if (recordedSeconds && keptSeconds() < *recordedSeconds)
        return true;
    // Whole to its sealed end: bytes after it (another journal joined to it) took nothing of it.
    if (endMarked && recordedSeconds)
        return false;
    // A kill in the middle of a write cuts the last chunk as it cuts a take: only damage with
    // more behind it, or a last chunk that is there but does not open, lost part of a recording
    // that went on.
    return kept == Kept::damaged && !text && (bytesPastDamage > 0 || !endCut);
}

bool TakeJournalContents::endedEarly() const {
    if (text || endMarked || stoppedShort || recordingCutShort())
        return false;
    return kept == Kept::cutShort || (kept == Kept::damaged && endCut);
}

std::string TakeJournalContents::keptSummary() const {
    if (kept == Kept::nothing)
        return "nothing";
    std::vector<std::string> parts;
    // A stated length of 0 with no audio matches neither branch, so an empty recording is not
    // reported as a loss.
    if (audio.empty() && recordedSeconds && *recordedSeconds > 0) {
        parts.push_back("no audio (of " + seconds(*recordedSeconds) + " recorded)");
    } else if (!audio.empty()) {
        std::string said = seconds(keptSeconds()) + " of audio";
        if (recordedSeconds && keptSeconds() < *recordedSeconds)
            said += " (of " + seconds(*recordedSeconds) + " recorded)";
        parts.push_back(said);
    }
    if (text)
        parts.push_back("its text");
    if (landing)
        parts.push_back("where it went");
    if (parts.empty())
        return "the take's start only, no audio or text";
    std::string summary = parts.front();
    // The last part is joined by " and ", earlier ones by a comma: three parts give "1.40 s of
    // audio, its text and where it went".
    for (std::size_t i = 1; i < parts.size(); ++i)
        summary += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return summary;
}

std::string TakeJournalContents::describe() const {
    std::string account = headerDamaged ? "its first line damaged, " : "";
    // There is no default: a new `Kept` value without a case here would leave the account without
    // a verdict.
    switch (kept) {
    case Kept::whole:
        account += "whole";
        break;
    case Kept::cutShort:
        account += stoppedShort ? "cut short by its writer (" + *stoppedShort + ") after " + chunks(chunksKept)
                                : "cut short after " + chunks(chunksKept) +
                                      ", its end not sealed (its process ended there, or the file was cut)";
        break;
    case Kept::damaged:
        account += "damaged (" + damage.value_or("") + ")";
        if (!gaps.empty())
            account += ", read past " + std::string(gaps.size() == 1 ? "1 gap" : std::to_string(gaps.size()) + " gaps") +
                       " of about " + seconds(secondsLostInGaps());
        if (searchStopped)
            account += ", not searched to its end (too much of it looks like a chunk's start)";
        account += ", " + chunks(chunksKept) + " opened";
        break;
    case Kept::nothing:
        account += "unreadable from its first chunk (" + damage.value_or("") + ")";
        break;
    }
    return account + ": kept " + keptSummary();
}

} // namespace tolvane
