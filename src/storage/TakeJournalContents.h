#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "model/DictationResult.h"
#include "storage/Bytes.h"
#include "storage/TakeJournal.h"

namespace tolvane {

// Everything a take journal held that opened, as `TakeJournalReader` found it, and how much of
// what its writer wrote that is; `damage` says what first did not open.
struct TakeJournalContents {
    // How much of what its writer wrote a journal still holds.
    enum class Kept {
        // Its end is sealed and every chunk before it opens.
        whole,
        // Every chunk opens but its end is not sealed: its process died there (a kill, a
        // crash, the power) or the file was cut on a chunk boundary, or its writer stopped
        // short (`stoppedShort`). Journals written before ends were sealed always read so.
        cutShort,
        // A chunk is cut inside, changed, out of its place or of another take; `damage` says
        // which. Reading went on past it to every later chunk that opens in its place (`gaps`),
        // or stopped there where none does.
        damaged,
        // Not even the take's first chunk opens (another key, a damaged start): nothing kept.
        nothing,
    };
    // Chunks between two that opened which did not open themselves: what they held is lost, what
    // follows them is kept.
    struct Gap {
        // Seconds of the recording kept before it.
        double afterSeconds = 0;
        // About how long the recording it lost was, a chunk's worth each.
        double lostSeconds = 0;
        std::uint32_t chunksLost = 0;
    };

    Uuid sessionID{};
    std::optional<TakeJournal::Take> take;
    Bytes audio;
    std::optional<TakeJournal::Text> text;
    std::optional<InsertionOutcome> landing;
    std::optional<std::string> damage;
    // Damage that later chunks were read past, in the order of the file.
    std::vector<Gap> gaps;

    Kept kept = Kept::nothing;
    // Chunks that opened in their place, the take's own first chunk among them.
    std::uint32_t chunksKept = 0;
    // Its writer sealed its end: nothing was meant to follow.
    bool endMarked = false;
    // Its writer stopped keeping the recording before the recording ended (the disk full, a
    // write refused), and why: what was said after `audio` is not here.
    std::optional<std::string> stoppedShort;
    // The length of the recording its writer was given, where the end or the stop says it.
    std::optional<double> recordedSeconds;
    // The plain first line was damaged; the chunks opened as the take the file is named for.
    bool headerDamaged = false;
    // Bytes after the damage that ended reading, of which nothing opened: none when that
    // damage is the file's cut end, or reading went on to the end.
    std::uint64_t bytesPastDamage = 0;
    // The file ends inside a chunk, as a kill in the middle of a write leaves it (or a cut).
    bool endCut = false;
    // The search for chunks past damage stopped at the most a file of this size may cost
    // it: what follows looked like the chunks' framing at too many places to try them all.
    bool searchStopped = false;

    double keptSeconds() const {
        return static_cast<double>(audio.size()) / TakeJournal::audioBytesPerSecond;
    }
    // Less of the recording is here than was said before the journal's last chunk: its
    // writer stopped short, damage ended reading before the take's text, or chunks in its
    // middle are lost (`gaps`).
    bool recordingCutShort() const;
    // It ends as a take whose program stopped during it (a crash, a kill, the power) leaves
    // its journal, or as a file cut there: no end sealed, no stop told, no text, and nothing
    // lost but what follows where it ends.
    bool endedEarly() const;
    double secondsLostInGaps() const;
    // What was kept, for a log line and never with a word of it: "nothing", "the take's
    // start only", "1.40 s of audio", "2.00 s of audio and its text", ...
    std::string keptSummary() const;
    // The whole account: "whole: ...", "cut short after 9 chunks ...: kept ...",
    // "damaged (...), 3 chunks opened: kept nothing", ...
    std::string describe() const;
};

} // namespace tolvane
