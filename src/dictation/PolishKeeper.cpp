// What outlives one take of its polish: the refusal and the Ultra offer, the background
// polishes, the watch on the user's corrections, the voice edit's undo and the rule cache.
#include "dictation/PolishKeeper.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "base/Log.h"
#include "dictation/BackgroundPolishRules.h"
#include "dictation/ObservedCorrectionStore.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

namespace {

// Passed to `readBackInsertedText` as the deadline for one correction watch: 8000 ms, so 8
// seconds.
constexpr double readBackDeadlineMilliseconds = 8000;

// One side with tokens is enough: left tokens with an empty right side pass, while a missing
// context or two empty sides do not. `observeCorrections` records nothing without this.
bool hasContextTokens(const PersonalizationSuggestion& suggestion) {
    return suggestion.context &&
           (!suggestion.context->leftTokens.empty() || !suggestion.context->rightTokens.empty());
}

// A function-local static, because the call comes from a store worker: the language makes its
// first initialisation thread-safe.
const Logger& logger() {
    static const Logger log("dictation");
    return log;
}

// What one read brings back from the worker. `failed` tells a library that could not be read from
// one that is merely empty; when it is set, the lists may be partly filled and must not be used.
struct LibraryRead {
    std::vector<DictionaryRule> dictionaryRules;
    std::vector<SnippetRule> snippets;
    std::vector<LearnedCorrectionRule> learnedRules;
    bool failed = false;
};

// The store blocks (SQLite, maybe a keyring prompt), so the read runs off the main thread.
QFuture<LibraryRead> readLibrary(std::shared_ptr<LocalStore> store) {
    // The lambda holds its own share of the store, so the store outlives the read even if the
    // keeper goes meanwhile.
    return QtConcurrent::run(storeWorkers(), [store]() {
        LibraryRead result;
        try {
            result.dictionaryRules = store->library().dictionaryRules();
            result.snippets = store->library().snippets();
            result.learnedRules = store->library().personalizationRules(5000);
        } catch (const std::exception& error) {
            // The failure travels back as a flag rather than an exception, so `ensureRuleCache`
            // can await the future and test one field.
            logger().error(std::string("rule cache load failed: ") + error.what());
            result.failed = true;
        }
        return result;
    });
}

} // namespace

PolishKeeper::PolishKeeper(Services services, Ties ties)
    : services_(std::move(services)), ties_(std::move(ties)) {}

PolishKeeper::~PolishKeeper() {
    stopTasks();
}

// Only asks the tasks to stop: the entries stay in their maps, no change is reported and no
// receipt is released. `cancelBackgroundWork` is the call that does those things for a keeper that
// lives on.
void PolishKeeper::stopTasks() {
    if (ultraOfferExpiryTask_)
        ultraOfferExpiryTask_->cancel();
    for (auto& [id, task] : postprocessingTasks_)
        task.cancel();
    for (auto& [id, task] : correctionObservationTasks_)
        task.cancel();
}

void PolishKeeper::releaseInsertionReceipt(const Uuid& sessionID) {
    if (services_.insertion)
        services_.insertion->releaseReceipt(sessionID);
}

// ---- Refusals and the Ultra offer ----

void PolishKeeper::recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) {
    // The refusal is kept as the last one in both cases; the flag only decides whether its notice
    // is stored for later or shown now.
    setLastPolishRefusal(refusal);
    if (whenTakeEnds)
        setPendingRefusalNotice(refusal);
    else
        ties_.showPolishHeldBack(refusal.level);
}

// One offer is held at a time. The new one replaces the old, and its expiry starts afresh. When
// both belong to the same session the receipt is kept, since the new offer still needs it for its
// swap.
void PolishKeeper::makeUltraPolishOffer(const Uuid& sessionID, std::string text) {
    UltraPolishOffer offer{sessionID, std::move(text), services_.wallClock->now()};
    // The replaced offer's receipt has no owner any more.
    if (pendingUltraPolishOffer_ && pendingUltraPolishOffer_->sessionID != offer.sessionID)
        releaseInsertionReceipt(pendingUltraPolishOffer_->sessionID);
    setPendingUltraPolishOffer(offer);
    // The old timer goes before the new one starts. Left running, it could end a renewed offer of
    // the same session early, because expiry compares session ids only.
    if (ultraOfferExpiryTask_)
        ultraOfferExpiryTask_->cancel();
    QPointer<PolishKeeper> self(this);
    // The offer and the weak pointer are passed by value into a static coroutine, so they live in
    // its own frame and depend on neither the lambda nor the keeper.
    auto task = TaskHandle::start(
        [self, offer](std::stop_token t) { return expireUltraOffer(self, offer, t); }, "ultra offer expiry");
    assign(Change::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::optional<TaskHandle>(task));
}

QCoro::Task<void> PolishKeeper::expireUltraOffer(QPointer<PolishKeeper> self, UltraPolishOffer offer,
                                                 std::stop_token token) {
    if (!self)
        co_return;
    // A share of its own, so the sleep source stays alive through the wait even if the keeper is
    // destroyed.
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    try {
        // The offer stands for 30,000 ms, which is 30 seconds. Any exception out of the wait, such
        // as one for a cancelled sleep, leaves the offer and its receipt to whoever ended the
        // wait.
        co_await sleeps->sleepFor(std::chrono::milliseconds(30'000), token);
    } catch (...) {
        co_return;
    }
    // Everything is checked again after the wait: the keeper may be gone, the offer may have been
    // taken or dismissed, or another session's offer may stand in its place.
    if (!self || !self->pendingUltraPolishOffer_ ||
        self->pendingUltraPolishOffer_->sessionID != offer.sessionID)
        co_return;
    self->setPendingUltraPolishOffer(std::nullopt);
    self->assign(Change::ultraOfferExpiryTask, self->ultraOfferExpiryTask_, std::nullopt);
    self->releaseInsertionReceipt(offer.sessionID);
}

QCoro::Task<void> PolishKeeper::applyUltraPolishOffer() {
    if (!pendingUltraPolishOffer_)
        co_return;
    QPointer<PolishKeeper> self(this);
    // A copy, because the member can be cleared or replaced while the swap is awaited.
    const UltraPolishOffer offer = *pendingUltraPolishOffer_;
    // The expiry is stopped before the swap starts. Otherwise it could run out during the wait and
    // release the receipt the swap works from.
    if (ultraOfferExpiryTask_) {
        ultraOfferExpiryTask_->cancel();
        assign(Change::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::nullopt);
    }
    std::shared_ptr<TextInsertionService> insertion = services_.insertion;
    DeferredSwapResult swap = co_await insertion->swapInsertedText(
        offer.sessionID, offer.text, CleanupLevel::ultra, DeferredSwapPurpose::ultraOffer, true);
    if (!self)
        co_return;
    // Clears the offer only if it is still the one that was applied; an offer made during the swap
    // stays on display.
    if (self->pendingUltraPolishOffer_ == offer)
        self->setPendingUltraPolishOffer(std::nullopt);
    self->ties_.setLastNotice(backgroundPolishRules::swapped(swap) ? backgroundPolishRules::ultraApplied
                                                                   : backgroundPolishRules::ultraOfferStale);
}

void PolishKeeper::dismissUltraPolishOffer() {
    if (ultraOfferExpiryTask_) {
        ultraOfferExpiryTask_->cancel();
        assign(Change::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::nullopt);
    }
    if (!pendingUltraPolishOffer_)
        return;
    // The id is copied first, since clearing the offer destroys the object it is read from.
    const Uuid sessionID = pendingUltraPolishOffer_->sessionID;
    setPendingUltraPolishOffer(std::nullopt);
    releaseInsertionReceipt(sessionID);
}

// ---- Background work ----

void PolishKeeper::startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body) {
    // The earlier polish is cancelled and its entry removed before the new body starts, so a
    // session has at most one entry here.
    if (auto existing = postprocessingTasks_.find(sessionID); existing != postprocessingTasks_.end()) {
        existing->second.cancel();
        postprocessingTasks_.erase(existing);
    }
    QPointer<PolishKeeper> self(this);
    auto task = TaskHandle::start(std::move(body), std::move(name));
    // The body may already have run to its end inside `start`, and the keeper may have gone with
    // it, hence the check of `self` before any member is touched. A finished task is not entered,
    // as its entry would outlast the work.
    if (self && !task.isFinished()) {
        self->postprocessingTasks_.insert_or_assign(sessionID, task);
        self->ties_.changed(Change::postprocessingTasks);
    }
}

void PolishKeeper::endBackgroundPolish(const Uuid& sessionID) {
    // Reports a change only when an entry was really removed, so ending the same session twice
    // notifies once.
    if (postprocessingTasks_.erase(sessionID) > 0)
        ties_.changed(Change::postprocessingTasks);
}

void PolishKeeper::cancelBackgroundWork() {
    // The ids are collected before the map is cleared, because the receipts are released last,
    // after all tasks were told to stop and both maps are empty. Only sessions with a background
    // polish have their receipt released here.
    std::vector<Uuid> polished;
    for (auto& [id, task] : postprocessingTasks_) {
        polished.push_back(id);
        task.cancel();
    }
    if (!postprocessingTasks_.empty()) {
        postprocessingTasks_.clear();
        ties_.changed(Change::postprocessingTasks);
    }
    for (auto& [id, task] : correctionObservationTasks_)
        task.cancel();
    if (!correctionObservationTasks_.empty()) {
        correctionObservationTasks_.clear();
        ties_.changed(Change::correctionObservationTasks);
    }
    for (const auto& id : polished)
        releaseInsertionReceipt(id);
}

void PolishKeeper::recordRuleApplications(const std::vector<Uuid>& ruleIDs) {
    try {
        // The notification follows the write, so a write that throws announces nothing.
        services_.store->library().recordRuleApplications(ruleIDs, services_.wallClock->now());
        ties_.notifyPersonalizationChanged();
    } catch (const std::exception&) {
        // A missed application count is not worth failing a recorded dictation for.
    }
}

std::optional<bool> PolishKeeper::replaceRecordIfUnchanged(const DictationResult& record,
                                                           const std::string& expectedFinalText) {
    // A row still waiting in memory (for its key, or for the database) is revised where it waits.
    try {
        // Any answer from the held row is final, even false: the database is tried only when no
        // such row waits in memory. An exception here also ends the call with none, without
        // touching the database.
        if (const auto revised = ties_.reviseHeldRow(record, expectedFinalText))
            return *revised;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        auto& history = services_.store->history();
        // Encoding comes before the replacement, so a record that cannot be encoded leaves the
        // stored row as it was.
        const auto encoded = history.encodeDictation(record);
        return history.replaceDictationIfFinalTextUnchanged(record, expectedFinalText, encoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ObservedCorrectionStore& PolishKeeper::observedCorrections() {
    // Made on first use and then kept, so later corrections go through the same store object.
    if (!observedCorrectionStore_)
        observedCorrectionStore_ = std::make_shared<ObservedCorrectionStore>(services_.store);
    return *observedCorrectionStore_;
}

void PolishKeeper::startCorrectionObservation(const Uuid& sessionID, InsertionReceipt receipt,
                                              std::string text, FocusedTargetRef target,
                                              std::vector<Uuid> appliedRuleIDs) {
    if (auto existing = correctionObservationTasks_.find(sessionID);
        existing != correctionObservationTasks_.end()) {
        existing->second.cancel();
        correctionObservationTasks_.erase(existing);
    }
    QPointer<PolishKeeper> self(this);
    auto task = TaskHandle::start(
        [self, receipt, text, target, sessionID, appliedRuleIDs](std::stop_token t) {
            return observeCorrections(self, receipt, text, target, sessionID, appliedRuleIDs, t);
        },
        "correction observation");
    // The watch removes its own entry as it ends. If it ended before `start` returned, an entry
    // added now would have nothing left to remove it, so a finished task is not entered.
    if (!task.isFinished()) {
        correctionObservationTasks_.insert_or_assign(sessionID, task);
        ties_.changed(Change::correctionObservationTasks);
    }
}

QCoro::Task<void> PolishKeeper::observeCorrections(QPointer<PolishKeeper> self, InsertionReceipt receipt,
                                                   std::string text, FocusedTargetRef target, Uuid sessionID,
                                                   std::vector<Uuid> appliedRuleIDs, std::stop_token token) {
    if (!self)
        co_return;
    // Held locally so the service outlives the read-back, whatever happens to the keeper during
    // the wait.
    std::shared_ptr<TextInsertionService> insertion = self->services_.insertion;
    std::optional<std::pair<std::string, std::string>> change;
    try {
        change = co_await insertion->readBackInsertedText(receipt, text, target, readBackDeadlineMilliseconds,
                                                          token);
    } catch (...) {
        // A read-back that throws counts as no correction seen; the code below still runs, so the
        // entry in the map is cleaned up.
        change.reset();
    }
    std::optional<ObservedCorrectionMutationOutcome> learned;
    const std::optional<std::string> bundle = target ? target->bundleIdentifier : std::nullopt;
    // A correction is recorded only if the keeper still lives, the text changed, the watch was not
    // cancelled and the target names its program, since corrections are stored per bundle
    // identifier.
    if (self && change && !token.stop_requested() && bundle) {
        const auto& [before, after] = *change;
        auto suggestion = PersonalizationEngine::deriveSuggestions(before, after);
        // Both tests must pass before anything is stored: the engine has to find the change
        // learnable, and it must have neighbouring words to be recognised by.
        if (suggestion && PersonalizationEngine::isLearnableCorrection(*suggestion, before, after) &&
            hasContextTokens(*suggestion)) {
            try {
                ObservedCorrectionMutationOutcome outcome =
                    co_await self->observedCorrections().recordCorrection(*suggestion, *bundle,
                                                                          appliedRuleIDs);
                learned = std::move(outcome);
            } catch (...) {
                // A store that cannot take the observation changes nothing; the user is not told.
            }
        }
    }
    if (!self)
        co_return;
    // Set only when the store took the correction. The cached rule is updated before anyone is
    // notified, so observers that look at the cache find the new rule. A reversal's notice takes
    // precedence over that of a newly enabled rule; other outcomes give no notice.
    if (learned) {
        self->upsertCachedLearnedRule(learned->rule);
        self->ties_.notifyPersonalizationChanged();
        if (learned->kind == ObservedCorrectionMutationOutcome::Kind::reversed)
            self->ties_.setLastNotice("Tolvane paused a learned correction after you changed it back.");
        else if (learned->wasNewlyEnabled)
            self->ties_.setLastNotice("Tolvane learned a repeated correction for this app.");
        self->ties_.notifyHistoryChanged();
    }
    // A newer observation of the same dictation has taken the slot; leave its entry.
    auto entry = self->correctionObservationTasks_.find(sessionID);
    if (entry != self->correctionObservationTasks_.end() && !token.stop_requested()) {
        self->correctionObservationTasks_.erase(entry);
        self->ties_.changed(Change::correctionObservationTasks);
    }
}

// ---- Voice edit ----

void PolishKeeper::setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) {
    // Read before the receipt is moved from on the next line.
    const bool undoable = receipt.has_value();
    assign<Notify::always>(Change::lastVoiceEditReceipt, lastVoiceEditReceipt_, std::move(receipt));
    setCanUndoVoiceEdit(undoable);
}

QCoro::Task<void> PolishKeeper::undoLastSelectionEdit() {
    if (!lastVoiceEditReceipt_)
        co_return;
    QPointer<PolishKeeper> self(this);
    // Copied because `noteUserInput` or a new voice edit can change the member while the undo is
    // awaited.
    const SelectionEditReceipt receipt = *lastVoiceEditReceipt_;
    std::shared_ptr<TextInsertionService> insertion = services_.insertion;
    const bool undone = co_await insertion->undoSelectionEdit(receipt);
    if (!self)
        co_return;
    if (undone) {
        self->assign<Notify::always>(Change::lastVoiceEditReceipt, self->lastVoiceEditReceipt_, std::nullopt);
        self->setCanUndoVoiceEdit(false);
        self->ties_.setLastNotice("Selection edit undone.");
    } else {
        self->ties_.setLastNotice("Undo is no longer safe because the text or focus changed.");
    }
}

void PolishKeeper::noteUserInput(std::int32_t processIdentifier) {
    // Only input in the edited program ends the undo. With a receipt for process 4120, typing in
    // process 881 changes nothing, while typing in 4120 drops the receipt.
    if (!lastVoiceEditReceipt_ || !lastVoiceEditReceipt_->target ||
        lastVoiceEditReceipt_->target->processIdentifier != processIdentifier)
        return;
    assign<Notify::always>(Change::lastVoiceEditReceipt, lastVoiceEditReceipt_, std::nullopt);
    setCanUndoVoiceEdit(false);
}

// ---- Rule cache ----

void PolishKeeper::invalidateRuleCache(std::vector<DictionaryRule> dictionaryRules,
                                       std::vector<SnippetRule> snippets,
                                       std::vector<LearnedCorrectionRule> learnedRules) {
    // Sets the cache even when none was loaded, unlike the two partial updates below. A load still
    // waiting in `ensureRuleCache` then finds this cache and drops what it read.
    assign<Notify::always>(Change::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    assign<Notify::always>(
        Change::ruleCache, ruleCache_,
        DictationRuleCache{std::move(dictionaryRules), std::move(snippets), std::move(learnedRules)});
}

void PolishKeeper::updateLibraryRules(std::vector<DictionaryRule> dictionaryRules,
                                      std::vector<SnippetRule> snippets) {
    if (!ruleCache_)
        return;
    assign<Notify::always>(Change::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    // The change is made on a copy and assigned whole, so observers are told once, with the
    // learned rules carried over unchanged.
    auto cache = *ruleCache_;
    cache.dictionaryRules = std::move(dictionaryRules);
    cache.snippets = std::move(snippets);
    assign<Notify::always>(Change::ruleCache, ruleCache_, std::move(cache));
}

void PolishKeeper::updateLearnedRules(std::vector<LearnedCorrectionRule> learnedRules) {
    if (!ruleCache_)
        return;
    assign<Notify::always>(Change::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    auto cache = *ruleCache_;
    cache.personalizationRules = std::move(learnedRules);
    assign<Notify::always>(Change::ruleCache, ruleCache_, std::move(cache));
}

void PolishKeeper::upsertCachedLearnedRule(LearnedCorrectionRule rule) {
    // Raised even when there is no cache: a load under way may have read the store before this
    // rule was written, and the new number makes it read again.
    assign<Notify::always>(Change::ruleCacheGeneration, ruleCacheGeneration_, ruleCacheGeneration_ + 1);
    if (!ruleCache_)
        return;
    auto cache = *ruleCache_;
    // Removing any rule of the same id first keeps ids unique; the updated rule moves to the end.
    // This must come before the move below, as it reads `rule.id`.
    std::erase_if(cache.personalizationRules, [&](const auto& existing) { return existing.id == rule.id; });
    cache.personalizationRules.push_back(std::move(rule));
    assign<Notify::always>(Change::ruleCache, ruleCache_, std::move(cache));
}

QCoro::Task<bool> PolishKeeper::ensureRuleCache() {
    if (ruleCache_)
        co_return true;
    QPointer<PolishKeeper> self(this);
    std::shared_ptr<LocalStore> store = services_.store;
    // A result counts only if the generation did not move during the read. If it was 4 at the
    // start and a learned rule made it 5, the result is dropped and a second read starts from 5. A
    // second disturbance ends in false, so the loop cannot run on without end.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::int64_t generation = ruleCacheGeneration_;
        QFuture<LibraryRead> reading = readLibrary(store);
        LibraryRead read = co_await reading;
        // The keeper is checked before any member is used after the wait. A failed read is not
        // retried here; the cache stays empty, so a later call can try again.
        if (!self || read.failed)
            co_return false;
        // Someone else filled the cache during the wait, by an invalidation or another load;
        // theirs is kept rather than overwritten with this read.
        if (ruleCache_)
            co_return true;
        if (ruleCacheGeneration_ == generation) {
            DictationRuleCache loaded;
            loaded.dictionaryRules = std::move(read.dictionaryRules);
            loaded.snippets = std::move(read.snippets);
            loaded.personalizationRules = std::move(read.learnedRules);
            assign<Notify::always>(Change::ruleCache, ruleCache_, std::move(loaded));
            co_return true;
        }
    }
    co_return false;
}

} // namespace tolvane
