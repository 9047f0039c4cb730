#include "dictation/TakeOnDisk.h"

#include <map>
#include <set>
#include <vector>

#include "base/Log.h"
#include "storage/LocalStore.h"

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

// Takes held in memory whose journal holds them whole; outlives each take's own object, as the
// row or recording waits on after its take has ended.
std::set<Uuid>& keptWhole() {
    static std::set<Uuid> kept;
    return kept;
}

} // namespace

TakeOnDisk::TakeOnDisk(std::unique_ptr<TakeJournal> journal) : journal_(std::move(journal)) {
    takesOnDisk()[journal_->sessionID()] = this;
}

TakeOnDisk::~TakeOnDisk() {
    takesOnDisk().erase(journal_->sessionID());
    if (journal_->failure())
        keptWhole().erase(journal_->sessionID());
    // Cancelled, discarded, unspoken, or ended as it should: nothing of it is owed any more.
    // A take the process never ends this way (a kill, a crash) leaves its journal behind.
    if (!kept_)
        journal_->discard();
}

std::shared_ptr<TakeOnDisk> TakeOnDisk::begin(const LocalStore& store, const Uuid& sessionID, Date startedAt,
                                              std::string speechModelID, std::string inputRoute) {
    if (store.isInMemory() || store.databasePath().empty())
        return nullptr;
    try {
        auto journal =
            TakeJournal::begin(TakeJournal::folderIn(store.databasePath().parent_path()), sessionID,
                               store.vault(), {startedAt, std::move(speechModelID), std::move(inputRoute)});
        return std::shared_ptr<TakeOnDisk>(new TakeOnDisk(std::move(journal)));
    } catch (const std::exception& error) {
        journalLog().info(std::string("This take is kept in memory only: ") + error.what());
        return nullptr;
    }
}

void TakeOnDisk::noteFailure() {
    if (failureTold_ || !journal_->failure())
        return;
    failureTold_ = true;
    journalLog().error("This take is kept in memory only from here: " + *journal_->failure());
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
    keptWhole().erase(sessionID);
    if (auto it = takesOnDisk().find(sessionID); it != takesOnDisk().end()) {
        it->second->kept_ = false;
        it->second->journal_->discard();
    }
}

void TakeOnDisk::heldInMemory(const Uuid& sessionID) {
    const auto it = takesOnDisk().find(sessionID);
    if (it == takesOnDisk().end())
        return;
    it->second->kept_ = true;
    if (!it->second->journal_->failure())
        keptWhole().insert(sessionID);
}

bool TakeOnDisk::keptOnDisk(const Uuid& sessionID) {
    return keptWhole().count(sessionID) > 0;
}

void TakeOnDisk::discard(const LocalStore& store, const Uuid& sessionID) {
    decided(sessionID);
    if (store.isInMemory() || store.databasePath().empty())
        return;
    // A take that ended held in memory has let its journal go, but not the file.
    std::error_code ignored;
    std::filesystem::remove(
        TakeJournal::fileFor(TakeJournal::folderIn(store.databasePath().parent_path()), sessionID), ignored);
}

std::optional<std::string> TakeOnDisk::discardAll(const LocalStore& store) {
    for (auto& [id, take] : takesOnDisk()) {
        take->kept_ = false;
        take->journal_->discard();
    }
    keptWhole().clear();
    if (store.isInMemory() || store.databasePath().empty())
        return std::nullopt;
    // Journals a start set aside are the same account's takes: they go too.
    std::optional<std::string> problem;
    std::error_code error;
    const auto folder = TakeJournal::folderIn(store.databasePath().parent_path());
    std::vector<std::filesystem::path> everything;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error))
        everything.push_back(entries->path());
    for (const auto& path : everything) {
        std::error_code removed;
        std::filesystem::remove_all(path, removed);
        if (removed && !problem)
            problem = "\"" + path.filename().string() + "\" could not be removed: " + removed.message();
    }
    if (error && error != std::errc::no_such_file_or_directory && !problem)
        problem = "the take folder could not be read: " + error.message();
    return problem;
}

} // namespace tolvane
