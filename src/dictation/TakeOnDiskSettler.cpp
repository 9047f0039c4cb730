#include "dictation/TakeOnDiskSettler.h"

#include "dictation/TakeOnDisk.h"

#include <algorithm>
#include <unordered_set>

#include "base/Log.h"
#include "base/audio/SpeechPresence.h"
#include "model/ModelCatalog.h"
#include "storage/LocalStore.h"
#include "storage/TakeJournalContents.h"
#include "storage/TakeJournalFolder.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

const Logger& settlingLog() {
    static const Logger log("take-journal");
    return log;
}

// The row a take's landed text gets the moment it stands in the field, before its finish: it
// does not settle the take, whose finished row may hold more (the final, the polish).
bool isEarlyRow(const DictationResult& row) {
    return row.operation == DictationOperation::dictation &&
           row.recoverabilityState == RecoverabilityState::textSaved && reachedField(row.insertionOutcome);
}

DictationResult rowFrom(const TakeJournalContents& contents) {
    const TakeJournal::Text& text = *contents.text;
    DictationResult row;
    row.id = contents.sessionID;
    row.createdAt = contents.take ? contents.take->startedAt : Date{};
    row.targetBundleIdentifier = text.targetBundleIdentifier;
    row.rawText = text.rawText;
    row.finalText = text.finalText;
    // Its landing unknown, the text may stand in the field or not: told as a paste sent that
    // nothing showed arriving, and kept in History for the user to copy.
    row.insertionOutcome = contents.landing.value_or(InsertionOutcome::pasteboardPasteUnverified);
    row.recoverabilityState = contents.landing && reachedField(*contents.landing)
                                  ? RecoverabilityState::notNeeded
                                  : RecoverabilityState::textSaved;
    // Its text came from the whole recording, however little of it the journal kept.
    row.audioDurationSeconds = contents.recordedSeconds.value_or(contents.keptSeconds());
    row.speechModelID = contents.take ? contents.take->speechModelID : std::string();
    const bool polished = text.road == TakeJournal::Road::polishThenInsert;
    row.cleanupModelID = polished ? std::string() : std::string("deterministic.local");
    return row;
}

// Damage inside the journal, not the cut end a kill leaves: chunks lost between two that
// opened, or bytes after the damage of which nothing opened.
bool damagedInside(const TakeJournalContents& contents) {
    return contents.kept == TakeJournalContents::Kept::damaged && (!contents.gaps.empty() || contents.bytesPastDamage > 0);
}

bool holdsSpeech(const Bytes& pcm) {
    SpeechPresence presence;
    presence.addBytes(std::span(pcm.data(), pcm.size() - pcm.size() % 2));
    return presence.holdsSpeech();
}

// Hands the journal's recording to recovery; false when nothing was said into it.
bool saveRecording(LocalStore& store, const TakeJournalContents& contents) {
    Bytes pcm = contents.audio;
    pcm.resize(pcm.size() - pcm.size() % 2);
    if (pcm.empty())
        return false;
    const CapturedAudioSession audio = CapturedAudioSession::restoreFromRecoveryAudio(
        contents.sessionID,
        QByteArray(reinterpret_cast<const char*>(pcm.data()), static_cast<qsizetype>(pcm.size())),
        contents.take ? contents.take->startedAt : store.now(),
        contents.take ? contents.take->inputRoute : "");
    std::fill(pcm.begin(), pcm.end(), std::uint8_t{0});
    store.history().saveRecoverableFailure(
        audio, contents.take ? contents.take->speechModelID : std::string(), [](const std::string& modelID) {
            const auto* model = catalog::speechModel(modelID);
            return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
        });
    // History says the recording is cut short; the row its recovery makes keeps the word.
    HistoryStore& history = store.history();
    if (std::optional<DictationResult> saved = history.dictation(contents.sessionID);
        saved && TakeOnDisk::markWhatWasLost(*saved, contents))
        history.insertDictation(*saved, history.encodeDictation(*saved));
    return true;
}

// The row of a take whose journal lost all of its recording: when and with what it was made,
// and that nothing of what was said is kept.
DictationResult lostRow(const TakeJournalContents& contents) {
    DictationResult row;
    row.id = contents.sessionID;
    row.createdAt = contents.take ? contents.take->startedAt : Date{};
    row.speechModelID = contents.take ? contents.take->speechModelID : std::string();
    row.cleanupModelID = "deterministic.local";
    row.insertionOutcome = InsertionOutcome::notAttempted;
    row.recoverabilityState = RecoverabilityState::notNeeded;
    row.timings.failureStage = DictationFailureStage::audioCapture;
    row.timings.failureReason = std::string(recordingLostReason);
    return row;
}

// The row of a take whose damaged journal kept no speech: nothing to transcribe, and History
// says what the damage took.
DictationResult damagedRow(const TakeJournalContents& contents) {
    DictationResult row = lostRow(contents);
    row.audioDurationSeconds = contents.keptSeconds();
    if (!contents.audio.empty())
        row.timings.failureStage = DictationFailureStage::noSpeech;
    if (!TakeOnDisk::markWhatWasLost(row, contents) || contents.audio.empty())
        row.timings.failureReason = std::string(recordingLostReason);
    return row;
}

// Whether the take began longer ago than a recording is kept for recovery (its journal waited
// for a database that could not open): its recording would expire the moment it was saved.
bool waitedPastRecovery(const LocalStore& store, const TakeJournalContents& contents) {
    return contents.take && store.now() - contents.take->startedAt >= HistoryStore::recoveryAudioLifetime;
}

// The row of such a take: its text where the journal held one, and the word that its recording
// followed the rule for recordings and was not kept.
DictationResult expiredRow(const TakeJournalContents& contents) {
    DictationResult row = contents.text ? rowFrom(contents) : lostRow(contents);
    row.audioDurationSeconds = contents.recordedSeconds.value_or(contents.keptSeconds());
    row.recoverabilityState = RecoverabilityState::expired;
    row.timings.failureReason = std::string(recordingExpiredReason);
    return row;
}

std::string counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Appended rather than `"\"" + …`: GCC 12 at -O3 takes that insertion at the front for an
// overlapping copy of 2^63 bytes (-Wrestrict false positive, GCC bug 105329).
std::string quoted(const std::filesystem::path& path) {
    return std::string("\"").append(path.string()).append("\"");
}

} // namespace

TakeOnDiskSettler::Outcome TakeOnDiskSettler::settle(const TakeJournalContents& contents) {
    HistoryStore& history = store_.history();
    const Uuid& id = contents.sessionID;
    // A recording already waiting for recovery is that take's: never both.
    if (waiting_.count(id) > 0)
        return Outcome::kept;
    const std::optional<DictationResult> existing = history.dictation(id);
    if (existing && !isEarlyRow(*existing))
        return Outcome::kept;
    if (contents.text && contents.text->road == TakeJournal::Road::earlyText) {
        // Only the words heard by the release stand in the field; the final never came. As a
        // quit at this moment would, the recording goes to recovery, whose transcript replaces
        // the early text that the row keeps meanwhile, marked as waiting for it; unless it is
        // older than any recording is kept, and then the early text is all there is.
        if (waitedPastRecovery(store_, contents) && !contents.audio.empty()) {
            const DictationResult row = expiredRow(contents);
            history.insertDictation(row, history.encodeDictation(row));
            return Outcome::row;
        }
        if (saveRecording(store_, contents)) {
            waiting_.insert(id);
            DictationResult row = rowFrom(contents);
            row.recoverabilityState = RecoverabilityState::audioEncryptedForRetry;
            row.audioDurationSeconds = contents.keptSeconds();
            TakeOnDisk::markWhatWasLost(row, contents);
            history.insertDictation(row, history.encodeDictation(row));
            return Outcome::recording;
        }
    }
    if (contents.text) {
        const DictationResult row = rowFrom(contents);
        history.insertDictation(row, history.encodeDictation(row));
        return Outcome::row;
    }
    // A damaged journal always leaves a row that says so: where what it kept holds no speech,
    // there is nothing to transcribe, and the row is written now.
    if (damagedInside(contents) && !contents.audio.empty() && !holdsSpeech(contents.audio)) {
        const DictationResult row = damagedRow(contents);
        history.insertDictation(row, history.encodeDictation(row));
        return Outcome::row;
    }
    if (waitedPastRecovery(store_, contents) && !contents.audio.empty()) {
        // A recording kept that long would expire unheard: the row says so, never nothing.
        if (!holdsSpeech(contents.audio))
            return Outcome::nothing;
        const DictationResult row = expiredRow(contents);
        history.insertDictation(row, history.encodeDictation(row));
        return Outcome::row;
    }
    if (saveRecording(store_, contents)) {
        waiting_.insert(id);
        return Outcome::recording;
    }
    // No audio in it: none was recorded yet, or what was recorded did not fit, did not open, or
    // was cut inside its first chunk (the row says the take ended early).
    const bool cutBeforeAnyAudio = contents.kept == TakeJournalContents::Kept::damaged && contents.endCut;
    if (!contents.recordingCutShort() && !cutBeforeAnyAudio)
        return Outcome::nothing;
    DictationResult row = lostRow(contents);
    if (!contents.recordingCutShort())
        TakeOnDisk::markWhatWasLost(row, contents);
    history.insertDictation(row, history.encodeDictation(row));
    return Outcome::lost;
}

// Whether the damaged journal of `id` set aside earlier has served: its take's row is written
// and waits for nothing more, and says what the damage took.
bool TakeOnDiskSettler::rowWrittenFor(const Uuid& id) const {
    if (waiting_.count(id) > 0)
        return false;
    const std::optional<DictationResult> row = store_.history().dictation(id);
    if (!row || row->recoverabilityState == RecoverabilityState::audioEncryptedForRetry)
        return false;
    const std::string reason = row->timings.failureReason.value_or("");
    return tellsRecordingLoss(reason) || reason == recordingCutShortReason;
}

// Settles the journals of one take folder.
void TakeOnDiskSettler::settleIn(const std::filesystem::path& folderPath) {
    // Followed once by its name when the user made it a link (another disk); nothing inside it
    // is followed.
    int openError = 0;
    const std::optional<TakeJournalFolder> folder = TakeJournalFolder::open(folderPath, openError);
    if (!folder) {
        if (openError != ENOENT && openError != ENOTDIR)
            settlingLog().error("The take folder " + quoted(folderPath) + " could not be read: " +
                                std::error_code(openError, std::generic_category()).message());
        return;
    }
    const auto setAsideFolder = folderPath / TakeJournalFolder::setAsideFolderName;

    // "Set aside" is opened when something goes there, once, and never through a link.
    std::optional<TakeJournalFolder> setAsideOpened;
    bool setAsideTried = false;
    bool setAsideLinked = false;
    std::optional<std::string> setAsideRefused;
    const auto openSetAside = [&](bool create) -> const TakeJournalFolder* {
        if (!setAsideOpened && (!setAsideTried || create) && !setAsideLinked && !setAsideRefused) {
            setAsideTried = true;
            try {
                setAsideOpened = folder->inside(TakeJournalFolder::setAsideFolderName, create, setAsideLinked);
            } catch (const TakeJournalError& error) {
                if (create)
                    setAsideRefused = error.what();
            }
        }
        return setAsideOpened ? &*setAsideOpened : nullptr;
    };

    int emptyRemoved = 0;
    int notJournals = 0;
    int tooLarge = 0;
    int unopened = 0;
    int damagedKept = 0;
    int stuck = 0;
    int waits = 0;
    int lost = 0;
    std::optional<std::string> firstWait;
    std::optional<std::string> firstLoss;
    const auto setAside = [&](TakeJournalFolder::Claimed& claimed, int& counter) {
        const TakeJournalFolder* into = openSetAside(true);
        if (into && claimed.setAside(*into)) {
            ++counter;
            ++settled_.setAside;
        } else {
            ++stuck;
            ++settled_.left;
        }
    };
    int leftAtQuit = 0;
    const std::vector<TakeJournalFolder::Unclaimed> unclaimed =
        folder->claimAbandoned([&](TakeJournalFolder::Claimed& claimed) {
            // The program is ending: what is not settled yet waits, as it is, for the next start,
            // which settles it as well as this one would.
            if (storeWorkEnding()) {
                ++leftAtQuit;
                ++settled_.left;
                return;
            }
            const std::string name = claimed.sessionID().toString();
            if (!claimed.fitsAJournal()) {
                // Never read: no journal is this large, and reading it would hold it all.
                setAside(claimed, tooLarge);
                return;
            }
            std::optional<TakeJournalFolder::Claimed::Reading> reading;
            try {
                reading = claimed.read(store_.vault());
            } catch (const std::exception&) {
                // Not this take's journal, or its bytes could not be read: the pass goes on.
            }
            if (!reading) {
                // Not this take's journal: nothing at all, or a file whose bytes may still
                // mean something to someone (another version's, a copy of another take's).
                if (claimed.size() == 0 && claimed.remove())
                    ++emptyRemoved;
                else
                    setAside(claimed, notJournals);
                return;
            }
            const TakeJournalContents& contents = reading->contents;
            if (contents.kept == TakeJournalContents::Kept::nothing) {
                // Nothing of what was said opens: sealed under keys this keyring no longer
                // has, or damaged where no key helps. Kept, out of the way, for the keys.
                setAside(claimed, unopened);
                return;
            }
            if (reading->headerMended)
                settlingLog().error("The journal of take " + name +
                                    " had a damaged header; it was read as the take its file names");
            if (contents.damage || contents.stoppedShort)
                settlingLog().error("The journal of take " + name + " is " + contents.describe());
            Outcome outcome = Outcome::nothing;
            try {
                outcome = settle(contents);
            } catch (const std::exception& error) {
                // The database cannot take it now: it stays for the next start.
                if (!firstWait)
                    firstWait = error.what();
                ++waits;
                ++settled_.left;
                return;
            }
            switch (outcome) {
            case Outcome::row:
                ++settled_.rowsWritten;
                break;
            case Outcome::recording:
                ++settled_.recordingsSaved;
                break;
            case Outcome::kept:
                ++settled_.alreadyKept;
                break;
            case Outcome::lost:
                ++settled_.recordingsLost;
                ++lost;
                if (!firstLoss)
                    firstLoss = contents.stoppedShort.value_or(
                        contents.damage.value_or("its journal ended before any of it"));
                break;
            case Outcome::nothing:
                ++settled_.heldNothing;
                break;
            }
            // A damaged journal waits, set aside, until its take's row is written: its recording
            // is still to be transcribed.
            if (outcome == Outcome::recording && damagedInside(contents)) {
                const TakeJournalFolder* into = openSetAside(true);
                if (into && claimed.setAside(*into)) {
                    ++damagedKept;
                    return;
                }
            }
            if (!claimed.remove())
                settlingLog().error("The journal of take " + name +
                                    " could not be removed after it was settled");
        });

    // Damaged journals set aside at an earlier start go once their take's row is written.
    int damagedServed = 0;
    if (const TakeJournalFolder* aside = openSetAside(false)) {
        std::error_code ignored;
        for (const std::string& name : aside->names(ignored)) {
            if (!TakeJournalFolder::isJournalName(name))
                continue;
            const std::optional<Uuid> id = Uuid::parse(std::string_view(name).substr(0, name.find('.')));
            try {
                if (id && rowWrittenFor(*id) && aside->removeJournal(*id))
                    ++damagedServed;
            } catch (const std::exception&) {
                // The database cannot say now: asked again at the next start.
            }
        }
    }

    // Bounded: what holds no audio goes, oldest first, past the newest few; what may hold a
    // recording stays until the user decides, and what Tolvane did not put there stays.
    if (settled_.setAside > 0) {
        if (const TakeJournalFolder* aside = openSetAside(false)) {
            const TakeJournalFolder::Pruned pruned = aside->pruneSetAside();
            if (pruned.removed > 0)
                settlingLog().info(
                    "Removed the " + counted(static_cast<int>(pruned.removed), "oldest file", "oldest files") +
                    " holding no audio that Tolvane set aside in " + quoted(setAsideFolder) +
                    ", which keeps the newest " + std::to_string(TakeJournalFolder::setAsideKept) + " of them.");
            if (!pruned.notOurs.empty()) {
                std::string named;
                for (std::size_t i = 0; i < pruned.notOurs.size() && i < 5; ++i)
                    named += (i ? ", " : "") + quoted(std::filesystem::path(pruned.notOurs[i]));
                if (pruned.notOurs.size() > 5)
                    named += " and " + std::to_string(pruned.notOurs.size() - 5) + " more";
                settlingLog().info(counted(static_cast<int>(pruned.notOurs.size()), "file", "files") + " in " +
                                   quoted(setAsideFolder) + " that Tolvane did not put there " +
                                   (pruned.notOurs.size() == 1 ? "is" : "are") + " left as they are: " + named +
                                   ".");
            }
        }
    }
    if (setAsideLinked)
        settlingLog().error(quoted(setAsideFolder) +
                            " is a link or not a folder: Tolvane sets nothing aside in it and removes nothing "
                            "from it, and what it would have set aside stays in " +
                            quoted(folderPath) + ".");
    else if (setAsideRefused)
        settlingLog().error(quoted(setAsideFolder) + " could not be made: " + *setAsideRefused);
    // One line for many: a crowded folder is told once, never a line per file.
    if (emptyRemoved > 0)
        settlingLog().info("Removed " + counted(emptyRemoved, "empty file", "empty files") +
                           " named like take journals.");
    if (tooLarge > 0)
        settlingLog().error(counted(tooLarge, "file named like a take journal is", "files named like take journals are") +
                            " too large to be " + (tooLarge == 1 ? "one" : "ones") +
                            " and " + (tooLarge == 1 ? "was" : "were") + " not read; set aside in " +
                            quoted(setAsideFolder) + ".");
    if (notJournals > 0)
        settlingLog().error(counted(notJournals,
                                    "file named like a take journal is not the journal of its take",
                                    "files named like take journals are not the journals of their takes") +
                            " (another version's, a copy of another take's, or unreadable); set aside in " +
                            quoted(setAsideFolder) + ".");
    if (unopened > 0)
        settlingLog().error(
            counted(unopened, "take journal does not", "take journals do not") +
            " open with this keyring's keys (the keyring was reset, or damage); set aside in " +
            quoted(setAsideFolder) + ". Should the earlier keys come back, move them into " + quoted(folderPath) +
            " and start Tolvane again.");
    if (damagedKept > 0)
        settlingLog().info(counted(damagedKept, "damaged take journal waits", "damaged take journals wait") +
                           " in " + quoted(setAsideFolder) + " until " +
                           (damagedKept == 1 ? "its take's row is" : "their takes' rows are") + " written.");
    if (damagedServed > 0)
        settlingLog().info("Removed " + counted(damagedServed, "damaged take journal", "damaged take journals") +
                           " from " + quoted(setAsideFolder) + " whose take's row is written now.");
    if (stuck > 0)
        settlingLog().error(counted(stuck, "unreadable file", "unreadable files") +
                            " could not be moved to " + quoted(setAsideFolder) +
                            " and wait for the next start.");
    if (firstLoss)
        settlingLog().error(
            counted(lost, "take kept none of its recording", "takes kept none of their recordings") + " (" +
            *firstLoss + "): nothing of what was said in " + (lost == 1 ? "it" : "them") +
            " could be kept, and History says so in " + (lost == 1 ? "its row." : "their rows."));
    if (firstWait)
        settlingLog().error(counted(waits, "take journal waits", "take journals wait") +
                            " for the next start: " + *firstWait);
    if (leftAtQuit > 0)
        settlingLog().info(counted(leftAtQuit, "take journal waits", "take journals wait") +
                           " for the next start: Tolvane was quitting.");
    if (!unclaimed.empty()) {
        settled_.left += static_cast<int>(unclaimed.size());
        std::string named;
        for (std::size_t i = 0; i < unclaimed.size() && i < 10; ++i)
            named += (i ? "; " : "") + unclaimed[i].name + " (" + unclaimed[i].why + ")";
        if (unclaimed.size() > 10)
            named += "; and " + std::to_string(unclaimed.size() - 10) + " more";
        settlingLog().error(counted(static_cast<int>(unclaimed.size()), "take journal", "take journals") +
                            " could not be claimed and wait for the next start: " + named);
    }
}

TakeOnDiskSettler::Settled TakeOnDiskSettler::settleAbandoned(LocalStore& store) {
    TakeOnDiskSettler settler(store);
    Settled& settled = settler.settled_;
    // A store in memory would lose the rows it made: its journals wait for one that lasts.
    if (store.isInMemory() || !store.takeHome())
        return settled;
    // The keys first, once: a journal that opens nothing then means keys this keyring no
    // longer has (or damage), never a keyring that is only locked.
    try {
        const StoreWork work("a wait for the keyring to give the store's keys");
        store.vault().key(CryptoVault::KeyPurpose::transcript);
        store.vault().key(CryptoVault::KeyPurpose::recoveryAudio);
        for (const RecoveryAudioItem& item : store.history().recoveryAudioItems())
            settler.waiting_.insert(item.sessionID);
    } catch (const std::exception& error) {
        for (const std::filesystem::path& path : store.takeHome()->settledFrom) {
            int openError = 0;
            std::error_code ignored;
            if (const std::optional<TakeJournalFolder> folder = TakeJournalFolder::open(path, openError))
                for (const std::string& name : folder->names(ignored))
                    settled.left += name.ends_with(TakeJournalFolder::fileSuffix);
        }
        settlingLog().error("The takes left on disk wait for the next start: " + std::string(error.what()));
        return settled;
    }
    // The data folder's take folder, then the one a session on temporary memory may have used
    // under the runtime folder.
    const StoreWork work("settling the takes an earlier run left on disk");
    for (const std::filesystem::path& path : store.takeHome()->settledFrom)
        settler.settleIn(path);
    return settled;
}

} // namespace tolvane
