#pragma once

#include <filesystem>
#include <unordered_set>

#include "base/Uuid.h"

namespace tolvane {

class LocalStore;
struct TakeJournalContents;

// The start's side of a take's life on disk (TakeOnDisk.h): one pass over the journals that
// takes left behind when their process ended before them.
class TakeOnDiskSettler {
public:
    // What the start made of the journals left by takes whose process ended before them.
    struct Settled {
        int rowsWritten = 0;     // a text journaled became its row
        int recordingsSaved = 0; // audio only: handed to recovery, to be transcribed
        int alreadyKept = 0;     // a finished or recovery row had it already
        int recordingsLost = 0;  // none of its recording was kept (the disk full): a row says so
        int heldNothing = 0;     // ended before a sound of it was recorded: nothing to keep
        int left = 0;            // could not be settled now (keys, database): tried next start
        int setAside = 0;        // not a journal of its take, or opens with no key here: moved aside
    };
    // Settles every journal whose writer is gone, once, in every folder a take may wait in
    // (LocalStore::TakeHome::settledFrom): where a finished or recovery row of the take exists
    // the journal goes; otherwise its text becomes its row, or its recording goes to the
    // recovery road (with the early text beside it when the final never came), and then the
    // journal goes. A take older than a recording is kept gets its row and text, the row saying
    // its recording was not kept (never a recording that expires unheard). A journal that kept
    // none of a recording that was made is never counted kept: its take gets a row that says
    // its recording was lost, and the log says why. A file that is not its take's journal, or
    // opens with no key this keyring has, is set aside once (an empty one removed), told in one
    // line for all.
    // A journal the database cannot take now, or that could not be opened, stays for the next
    // start, and the log says so. Once the program is ending (storeWorkEnding) it stops at its
    // next journal and leaves the rest for the next start. Off the event loop: it may wait for
    // a key.
    static Settled settleAbandoned(LocalStore& store);

private:
    enum class Outcome { row, recording, kept, lost, nothing };

    explicit TakeOnDiskSettler(LocalStore& store) : store_(store) {}
    Outcome settle(const TakeJournalContents& contents);
    bool rowWrittenFor(const Uuid& id) const;
    void settleIn(const std::filesystem::path& folderPath);

    LocalStore& store_;
    // The takes whose recording waits for recovery, read once for the whole pass.
    std::unordered_set<Uuid> waiting_;
    Settled settled_;
};

} // namespace tolvane
