#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"
#include "storage/TakeJournal.h"

namespace tolvane {

class LocalStore;
class TakeNoticePort;
struct TakeJournalContents;

// A take's life on disk: its journal, begun at key down, given every frame as it is captured,
// told the take's text before the text goes into a field and where it went after. Once the
// take's fate is decided (its row written, its recording sealed for recovery, or the take
// cancelled or discarded) the journal goes. A take that ends holding something only in memory
// (a row or a recording the store could not take yet) keeps its journal for the next start,
// its end sealed; one whose journal stopped short (the disk full) is not counted safe on disk.
// The journal goes in the first take folder of the store's home that takes it (LocalStore::
// TakeHome). When it cannot begin (the keyring is locked, the disk refuses) the take lives in
// memory as it always could; one line says so, never a word of it, and the user is told what it
// means for their takes (TakeWait.h).
// Main thread only.
class TakeOnDisk {
public:
    // None when the store has no home for takes on disk (LocalStore::takeHome) or no take folder
    // of it takes the journal. `notices` is told where the take waits when that is not the plain
    // case: a store on file whose take folder refused it (takes not safe), a session on temporary
    // memory (where its takes wait and what brings them back, or that the keyring gave no keys
    // to seal them). A take folder the disk refuses in the middle of the take (full, gone
    // read-only) is told too: the take goes on in memory.
    static std::shared_ptr<TakeOnDisk> begin(const LocalStore& store, const std::shared_ptr<TakeNoticePort>& notices,
                                             const Uuid& sessionID,
                                             Date startedAt, std::string speechModelID, std::string inputRoute);
    // The take ends without its fate decided on disk: the journal goes unless it was kept.
    ~TakeOnDisk();
    TakeOnDisk(const TakeOnDisk&) = delete;
    TakeOnDisk& operator=(const TakeOnDisk&) = delete;

    void addFrame(const CapturedAudioFrame& frame);
    // The recording is off the microphone: what audio has gathered goes to disk now.
    void audioEnded();
    // Before the text goes into the field; after it, where it went.
    void textOnItsWay(std::string rawText, std::string finalText, TakeJournal::Road road,
                      std::optional<std::string> targetBundleIdentifier);
    void landed(InsertionOutcome outcome);

    // Whoever decides a take's fate knows it by its id: nothing of it is to be kept (`decided`:
    // cancelled, discarded, nothing recorded), its row was stored or its recording sealed
    // (`stored`), or it waits in memory for the store (`heldInMemory`) and so keeps its journal
    // for the next start. A take is kept on disk until a store that lasts holds it: stored in
    // the in-memory store, its journal stays, its end sealed when the take ends, for the first
    // start that opens the database.
    static void decided(const Uuid& sessionID);
    static void stored(const Uuid& sessionID);
    static void heldInMemory(const Uuid& sessionID);
    // Whether a take held in memory is whole in its journal, so that a quit leaves it to the
    // next start instead of losing it: false for a take with no journal (the keyring locked) or
    // one whose journal stopped short (the disk full, a write refused).
    static bool keptOnDisk(const Uuid& sessionID);
    // What the user discards leaves nothing on disk for a later start to bring back. `discard`:
    // the take of `sessionID` (alive or ended with its journal kept). `discardAll` (sign-out):
    // every take's, alive or not, and everything else in the take folder; the first problem
    // when something could not be removed.
    static void discard(const LocalStore& store, const Uuid& sessionID);
    static std::optional<std::string> discardAll(const LocalStore& store);
    // How much of a take held in memory its journal keeps, when the journal stopped short:
    // the seconds of its recording on disk and the seconds recorded. None when the take is
    // whole on disk or has no journal.
    struct PartlyOnDisk {
        double keptSeconds = 0;
        double recordedSeconds = 0;
    };
    static std::optional<PartlyOnDisk> partlyOnDisk(const Uuid& sessionID);
    // Marks a row made from a journal's recording with what of it was lost, so History says
    // so: parts damaged in its middle (`recordingDamagedReason`), else its end cut short
    // (`recordingCutShortReason`), else the take ended early by its program's stop or a cut
    // file (`recordingEndedEarlyReason`); false (and the row untouched) when the journal holds
    // all of it.
    static bool markWhatWasLost(DictationResult& row, const TakeJournalContents& contents);

    const TakeJournal& journal() const { return *journal_; }

private:
    TakeOnDisk(std::unique_ptr<TakeJournal> journal, bool storeLasts, std::weak_ptr<TakeNoticePort> notices);
    void noteFailure();

    std::unique_ptr<TakeJournal> journal_;
    std::weak_ptr<TakeNoticePort> notices_;
    // Whether its store outlives the process: a row stored in one that does not decides nothing.
    bool storeLasts_ = true;
    bool kept_ = false;
    bool failureTold_ = false;
};

} // namespace tolvane
