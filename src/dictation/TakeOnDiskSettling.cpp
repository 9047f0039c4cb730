#include "dictation/TakeOnDisk.h"

#include <algorithm>

#include "base/Log.h"
#include "model/ModelCatalog.h"
#include "storage/LocalStore.h"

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

DictationResult rowFrom(const TakeJournal::Contents& contents) {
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
    row.audioDurationSeconds = static_cast<double>(contents.audio.size()) / 32000.0;
    row.speechModelID = contents.take ? contents.take->speechModelID : std::string();
    const bool polished = text.road == TakeJournal::Road::polishThenInsert;
    row.cleanupModelID = polished ? std::string() : std::string("deterministic.local");
    TakeOnDisk::markCutShort(row, contents);
    return row;
}

enum class Outcome { row, recording, kept };

Outcome settle(LocalStore& store, const TakeJournal::Contents& contents) {
    HistoryStore& history = store.history();
    const Uuid& id = contents.sessionID;
    // A recording already waiting for recovery is that take's: never both.
    const auto waiting = history.recoveryAudioItems();
    if (std::any_of(waiting.begin(), waiting.end(),
                    [&](const RecoveryAudioItem& item) { return item.sessionID == id; }))
        return Outcome::kept;
    const std::optional<DictationResult> existing = history.dictation(id);
    if (existing && !isEarlyRow(*existing))
        return Outcome::kept;
    if (contents.text) {
        const DictationResult row = rowFrom(contents);
        history.insertDictation(row, history.encodeDictation(row));
        return Outcome::row;
    }
    Bytes pcm = contents.audio;
    pcm.resize(pcm.size() - pcm.size() % 2);
    if (pcm.empty())
        return Outcome::kept; // nothing was said into it
    const CapturedAudioSession audio = CapturedAudioSession::restoreFromRecoveryAudio(
        id, QByteArray(reinterpret_cast<const char*>(pcm.data()), static_cast<qsizetype>(pcm.size())),
        contents.take ? contents.take->startedAt : store.now(),
        contents.take ? contents.take->inputRoute : "");
    std::fill(pcm.begin(), pcm.end(), std::uint8_t{0});
    history.saveRecoverableFailure(
        audio, contents.take ? contents.take->speechModelID : std::string(), [](const std::string& modelID) {
            const auto* model = catalog::speechModel(modelID);
            return model ? std::optional<SpeechModelDescriptor>(*model) : std::nullopt;
        });
    // History says the recording is cut short; the row its recovery makes keeps the word.
    if (std::optional<DictationResult> saved = history.dictation(id); saved && TakeOnDisk::markCutShort(*saved, contents))
        history.insertDictation(*saved, history.encodeDictation(*saved));
    return Outcome::recording;
}

} // namespace

TakeOnDisk::Settled TakeOnDisk::settleAbandoned(LocalStore& store) {
    Settled settled;
    if (store.isInMemory() || store.databasePath().empty())
        return settled;
    const auto folder = TakeJournal::folderIn(store.databasePath().parent_path());
    for (TakeJournal::Claimed& claimed : TakeJournal::claimAbandoned(folder)) {
        const std::string name = claimed.sessionID().toString();
        try {
            const TakeJournal::Contents contents =
                TakeJournal::read(claimed.bytes(), claimed.sessionID(), store.vault());
            if (contents.damage || contents.stoppedShort)
                settlingLog().error("The journal of take " + name + " is " + contents.describe());
            switch (settle(store, contents)) {
            case Outcome::row:
                ++settled.rowsWritten;
                break;
            case Outcome::recording:
                ++settled.recordingsSaved;
                break;
            case Outcome::kept:
                ++settled.alreadyKept;
                break;
            }
        } catch (const TakeJournalError& error) {
            // Not a journal this build can read: left for one that can, and said once a start.
            settlingLog().error("The journal of take " + name + " was left as it is: " + error.what());
            ++settled.left;
            continue;
        } catch (const std::exception& error) {
            settlingLog().error("The journal of take " + name + " waits for the next start: " + error.what());
            ++settled.left;
            continue;
        }
        if (!claimed.remove())
            settlingLog().error("The journal of take " + name + " could not be removed after it was settled");
    }
    return settled;
}

} // namespace tolvane
