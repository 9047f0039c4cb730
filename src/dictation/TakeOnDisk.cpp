#include "dictation/TakeOnDisk.h"

#include <cstdio>
#include <map>
#include <vector>

#include "base/Log.h"
#include "dictation/TakePorts.h"
#include "storage/LocalStore.h"
#include "storage/TakeJournalContents.h"
#include "storage/TakeJournalFolder.h"

namespace tolvane {

namespace {

const Logger& journalLog() {
    static const Logger log("take-journal");
    return log;
}

// Every take alive on disk, by id, so the roads that decide a take's fate by its id alone
// (a row stored, a recording sealed) reach its journal.
std::map<Uuid, TakeOnDisk*>& takesOnDisk() {
    static std::map<Uuid, TakeOnDisk*> takes;
    return takes;
}

// Takes held in memory that keep their journal, and how much of them it holds; outlives each
// take's own object, as the row or recording waits on after its take has ended.
struct Held {
    bool whole = false;
    TakeOnDisk::PartlyOnDisk audio;
};
std::map<Uuid, Held>& heldOnDisk() {
    static std::map<Uuid, Held> held;
    return held;
}

Held heldFrom(const TakeJournal& journal) {
    return {journal.holdsWholeTake(), {journal.audioSecondsWritten(), journal.audioSecondsGiven()}};
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

TakeOnDisk::TakeOnDisk(std::unique_ptr<TakeJournal> journal, bool storeLasts, std::weak_ptr<TakeNoticePort> notices)
    : journal_(std::move(journal)), notices_(std::move(notices)), storeLasts_(storeLasts) {
    takesOnDisk()[journal_->sessionID()] = this;
}

TakeOnDisk::~TakeOnDisk() {
    const Uuid id = journal_->sessionID();
    takesOnDisk().erase(id);
    // Cancelled, discarded, unspoken, or ended as it should: nothing of it is owed any more.
    // A take the process never ends this way (a kill, a crash) leaves its journal behind.
    if (!kept_) {
        journal_->discard();
        return;
    }
    // Kept for the next start: its end is sealed, so a cut anywhere in it shows.
    journal_->sealEnd();
    noteFailure();
    if (auto it = heldOnDisk().find(id); it != heldOnDisk().end())
        it->second = heldFrom(*journal_);
}

std::shared_ptr<TakeOnDisk> TakeOnDisk::begin(const LocalStore& store, const std::shared_ptr<TakeNoticePort>& notices,
                                              const Uuid& sessionID, Date startedAt, std::string speechModelID,
                                              std::string inputRoute) {
    const auto& home = store.takeHome();
    if (!home)
        return nullptr;
    const bool storeLasts = !store.isInMemory();
    const auto tell = [&](TakeWait::Kind kind, std::string folder = {}, std::string reason = {}) {
        if (notices)
            notices->noteWhereTakesWait({kind, std::move(folder), std::move(reason), storeLasts});
    };
    // The first folder's refusal is the one a store on file tells: it is where its takes belong.
    std::optional<TakeJournalError> refused;
    for (const LocalStore::TakeFolder& folder : home->folders) {
        try {
            auto journal = TakeJournal::begin(folder.path, sessionID, home->vault,
                                              {startedAt, speechModelID, inputRoute});
            auto onDisk =
                std::shared_ptr<TakeOnDisk>(new TakeOnDisk(std::move(journal), storeLasts, notices));
            // A session on temporary memory keeps its takes past its end: the user learns where,
            // and what brings them back.
            if (!storeLasts)
                tell(folder.endsWithLoginSession ? TakeWait::Kind::waitsUntilLogout
                                                 : TakeWait::Kind::waitsForDatabase,
                     folder.path.string());
            return onDisk;
        } catch (const TakeJournalError& error) {
            if (!error.unwritableFolder()) {
                // The keys are not in memory: the keyring is locked, refused, or still being asked.
                journalLog().info(std::string("This take is kept in memory only: ") + error.what());
                // A store on file says so when it seals the take's row; a session on temporary
                // memory seals nothing with these keys but its journals, and would say nothing.
                if (!storeLasts)
                    tell(TakeWait::Kind::noLastingKeys);
                return nullptr;
            }
            journalLog().info("The take folder " + folder.path.string() +
                              " refused this take: " + error.what());
            if (!refused)
                refused = error;
        } catch (const std::exception& error) {
            journalLog().error(std::string("This take is kept in memory only: ") + error.what());
            return nullptr;
        }
    }
    journalLog().error(std::string("This take is kept in memory only: ") +
                       (refused ? refused->what() : "no take folder took it"));
    // A session on temporary memory says so already, and that is the whole truth: nothing of it
    // is on disk, crash or no crash.
    if (refused && storeLasts)
        tell(TakeWait::Kind::notSafe, refused->unwritableFolder()->string(), refused->reason());
    return nullptr;
}

void TakeOnDisk::noteFailure() {
    if (failureTold_ || journal_->holdsWholeTake())
        return;
    failureTold_ = true;
    const std::string why = journal_->audioStopped().value_or(journal_->failure().value_or(""));
    journalLog().error("This take is kept in memory only from here, " +
                       secondsText(journal_->audioSecondsWritten()) + " of its recording on disk: " + why);
    // The disk refused the take folder in the middle of a take: the user hears that the take goes
    // on in memory and what a stop now would leave, and, while it lasts, that takes are not safe.
    // A seal that failed is the keyring's, not the folder's.
    if (const std::optional<std::string> reason = journal_->folderRefusal())
        if (const std::shared_ptr<TakeNoticePort> notices = notices_.lock())
            notices->noteWhereTakesWait({TakeWait::Kind::stoppedMidTake,
                                         journal_->path().parent_path().string(), *reason, storeLasts_});
}

void TakeOnDisk::addFrame(const CapturedAudioFrame& frame) {
    const auto& pcm = frame.pcm16LittleEndian;
    journal_->appendAudio(
        {reinterpret_cast<const std::uint8_t*>(pcm.constData()), static_cast<std::size_t>(pcm.size())});
    noteFailure();
}

void TakeOnDisk::audioEnded() {
    journal_->flushAudio();
    noteFailure();
}

void TakeOnDisk::textOnItsWay(std::string rawText, std::string finalText, TakeJournal::Road road,
                              std::optional<std::string> targetBundleIdentifier) {
    journal_->recordText({std::move(rawText), std::move(finalText), road, std::move(targetBundleIdentifier)});
    noteFailure();
}

void TakeOnDisk::landed(InsertionOutcome outcome) {
    journal_->recordLanding(outcome);
    noteFailure();
}

void TakeOnDisk::decided(const Uuid& sessionID) {
    heldOnDisk().erase(sessionID);
    if (auto it = takesOnDisk().find(sessionID); it != takesOnDisk().end()) {
        it->second->kept_ = false;
        it->second->journal_->discard();
    }
}

void TakeOnDisk::stored(const Uuid& sessionID) {
    const auto it = takesOnDisk().find(sessionID);
    if (it == takesOnDisk().end() || it->second->storeLasts_) {
        decided(sessionID);
        return;
    }
    // Its row is in a store that dies with the process: the journal is what a later start that
    // opens the database makes its row from.
    heldOnDisk().erase(sessionID);
    it->second->kept_ = true;
}

void TakeOnDisk::heldInMemory(const Uuid& sessionID) {
    const auto it = takesOnDisk().find(sessionID);
    if (it == takesOnDisk().end())
        return;
    it->second->kept_ = true;
    heldOnDisk()[sessionID] = heldFrom(*it->second->journal_);
}

bool TakeOnDisk::keptOnDisk(const Uuid& sessionID) {
    const auto it = heldOnDisk().find(sessionID);
    if (it == heldOnDisk().end())
        return false;
    // Asked while the take still lives: its journal may have stopped since it was held.
    if (const auto live = takesOnDisk().find(sessionID); live != takesOnDisk().end())
        it->second = heldFrom(*live->second->journal_);
    return it->second.whole;
}

std::optional<TakeOnDisk::PartlyOnDisk> TakeOnDisk::partlyOnDisk(const Uuid& sessionID) {
    if (keptOnDisk(sessionID))
        return std::nullopt;
    const auto it = heldOnDisk().find(sessionID);
    if (it == heldOnDisk().end())
        return std::nullopt;
    return it->second.audio;
}

bool TakeOnDisk::markWhatWasLost(DictationResult& row, const TakeJournalContents& contents) {
    if (!contents.gaps.empty()) {
        row.timings.failureReason = recordingDamagedFailure({contents.gaps.front().afterSeconds,
                                                             contents.secondsLostInGaps(),
                                                             static_cast<int>(contents.gaps.size())});
        return true;
    }
    if (contents.recordingCutShort()) {
        row.timings.failureReason = std::string(recordingCutShortReason);
        return true;
    }
    if (contents.endedEarly()) {
        row.timings.failureReason = std::string(recordingEndedEarlyReason);
        return true;
    }
    return false;
}

void TakeOnDisk::discard(const LocalStore& store, const Uuid& sessionID) {
    decided(sessionID);
    const auto& home = store.takeHome();
    if (!home)
        return;
    // A take that ended held in memory has let its journal go, but not the file.
    for (const std::filesystem::path& path : home->settledFrom) {
        int error = 0;
        if (const auto folder = TakeJournalFolder::open(path, error))
            folder->removeJournal(sessionID);
    }
}

std::optional<std::string> TakeOnDisk::discardAll(const LocalStore& store) {
    for (auto& [id, take] : takesOnDisk()) {
        take->kept_ = false;
        take->journal_->discard();
    }
    heldOnDisk().clear();
    const auto& home = store.takeHome();
    if (!home)
        return std::nullopt;
    // Journals a start set aside are the same account's takes: they go too. What Tolvane did
    // not write there stays.
    std::optional<std::string> firstProblem;
    for (const std::filesystem::path& path : home->settledFrom) {
        int error = 0;
        std::optional<std::string> problem;
        if (const auto folder = TakeJournalFolder::open(path, error))
            problem = folder->removeAllOurs();
        else if (error != ENOENT)
            problem = "the take folder " + path.string() +
                      " could not be read: " + std::error_code(error, std::generic_category()).message();
        if (!firstProblem)
            firstProblem = std::move(problem);
    }
    return firstProblem;
}

} // namespace tolvane
