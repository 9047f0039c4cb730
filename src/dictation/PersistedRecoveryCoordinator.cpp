/*
 * Runs recovery passes over the saved recordings, one pass at a time, and gives way to live
 * dictation. A trigger joins a queue; the first caller starts a task that empties it, and later
 * callers wait for that task. Each pass expires old audio, lists what is left, recovers the items
 * in turn and logs one summary line. When a dictation comes first, the running pass is cancelled
 * and one trigger is remembered, which dictationEnded starts again. The queue, the active pass and
 * the remembered trigger are shared without a lock, so calls belong on one thread.
 */
#include "dictation/PersistedRecoveryCoordinator.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include <QTimer>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

const Logger& recoveryLog() {
    static const Logger logger("recovery");
    return logger;
}

// What asked for a pass, as its log line says it: a start brings more than one pass (the start's
// own, then one after each refresh of the engines' availability), and each line says which it is.
std::string askedBy(const std::vector<PersistedRecoveryCoordinator::Trigger>& triggers) {
    using Trigger = PersistedRecoveryCoordinator::Trigger;
    std::string said;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        // The last of several is joined by "and", the others by commas: three triggers read "the
        // start, the wake from sleep and the network's return".
        if (i > 0)
            said += i + 1 == triggers.size() ? " and " : ", ";
        switch (triggers[i]) {
        case Trigger::startup:
            said += "the start";
            break;
        case Trigger::wake:
            said += "the wake from sleep";
            break;
        case Trigger::networkRestored:
            said += "the network's return";
            break;
        case Trigger::providerAvailabilityChanged:
            said += "a refresh of the engines' availability";
            break;
        case Trigger::maintenance:
            said += "the hourly maintenance";
            break;
        }
    }
    return said.empty() ? std::string() : " (asked for by " + said + ")";
}

// One line per pass: how many takes and what became of them, where recovered text went, and what
// asked for the pass; counts only, never a word of any take.
std::string passSummary(std::size_t takes, const std::map<SavedDictationRecovery::Outcome, int>& outcomes,
                        const std::vector<PersistedRecoveryCoordinator::Trigger>& triggers) {
    using Outcome = SavedDictationRecovery::Outcome;
    const auto count = [&outcomes](Outcome outcome) {
        const auto it = outcomes.find(outcome);
        return it == outcomes.end() ? 0 : it->second;
    };
    int reached = 0;
    for (const auto& [outcome, n] : outcomes)
        reached += n;
    // Takes the pass never got to, plus those cancelled midway: of 5 takes with 3 outcomes, one of
    // them cancelled, 5 - 3 + 1 = 3 are left for later.
    const int later = static_cast<int>(takes) - reached + count(Outcome::cancelled);
    std::string line =
        "Recovery pass over " + std::to_string(takes) + " saved take" + (takes == 1 ? "" : "s");
    if (takes == 0)
        return line + askedBy(triggers);
    const std::pair<int, const char*> parts[] = {
        {count(Outcome::recovered), "recovered, the text in History and not inserted"},
        {count(Outcome::keptForNextTrigger),
         "still encrypted after every allowed engine failed, for the next try"},
        {count(Outcome::waitingForModel), "still encrypted, waiting for an allowed speech model"},
        {count(Outcome::notDue), "still encrypted, its next try not due yet"},
        {count(Outcome::triesUsedUp), "still encrypted until it expires, every try of it having failed"},
        {count(Outcome::noSpeech), "ended, as it holds no speech"},
        {count(Outcome::unreadable), "still encrypted, its data could not be opened"},
        {count(Outcome::gone), "expired or removed meanwhile"},
        {later, "left encrypted for a later pass, as a dictation or a stop came first"},
    };
    // The colon opens the list and semicolons divide it; since zero counts are skipped, the switch
    // happens after the first part actually written.
    const char* separator = ": ";
    for (const auto& [n, what] : parts) {
        if (n == 0)
            continue;
        line += separator + std::to_string(n) + " " + what;
        separator = "; ";
    }
    return line + askedBy(triggers);
}

} // namespace

// The object has to be owned by a shared_ptr from the start, since its methods call
// shared_from_this(), which throws without one.
std::shared_ptr<PersistedRecoveryCoordinator> PersistedRecoveryCoordinator::make(Services services) {
    return std::shared_ptr<PersistedRecoveryCoordinator>(
        new PersistedRecoveryCoordinator(std::move(services)));
}

// The recovery of one recording is this object's member, so its tellings may reach back here.
PersistedRecoveryCoordinator::PersistedRecoveryCoordinator(Services services)
    : recovery_(
          std::move(services), [this](const std::string& text) { notice(text); },
          [this] { historyChanged(); }) {}

PersistedRecoveryCoordinator::~PersistedRecoveryCoordinator() {
    // A running pass holds us strongly, so this only meets a pass that never started; asking
    // it to stop is all that is left to do.
    if (activePass_)
        activePass_->task.cancel();
}

// Without a callback to ask, no dictation counts as live and passes are not held back.
bool PersistedRecoveryCoordinator::liveDictation() const {
    const Services& services = recovery_.services();
    return services.liveDictationIsActive && services.liveDictationIsActive();
}

void PersistedRecoveryCoordinator::notice(const std::string& text) const {
    if (onNotice)
        onNotice(text);
}

void PersistedRecoveryCoordinator::historyChanged() const {
    if (onHistoryChanged)
        onHistoryChanged();
}

void PersistedRecoveryCoordinator::yieldToDictation() {
    // Must be read before the queue is cleared. The queue is empty when the running pass has
    // already taken its triggers, and then the last one asked for stands in. One is enough, as a
    // pass goes over all saved items whatever asked for it.
    if (activePass_ || !pendingTriggers_.empty())
        resumeAfterDictation_ = pendingTriggers_.empty() ? lastTrigger_ : pendingTriggers_.front();
    pendingTriggers_.clear();
    if (activePass_)
        activePass_->task.cancel();
}

void PersistedRecoveryCoordinator::dictationEnded() {
    if (!resumeAfterDictation_ || liveDictation())
        return;
    // Emptying the slot as it is read makes a second call do nothing, so one held trigger brings
    // one resumed recovery.
    const Trigger trigger = *std::exchange(resumeAfterDictation_, std::nullopt);
    recoveryLog().info("A dictation is over: the recovery it held back runs now");
    // Not from inside the controller's own step that ended the take.
    QTimer::singleShot(0, [weak = weak_from_this(), trigger] {
        // Only a weak reference waits in the event loop, so a coordinator let go before then is
        // not kept alive and resume does nothing.
        TaskHandle::start([weak, trigger](std::stop_token) { return resume(weak, trigger); },
                          "recovery after a dictation");
    });
}

QCoro::Task<void> PersistedRecoveryCoordinator::resume(std::weak_ptr<PersistedRecoveryCoordinator> weak,
                                                       Trigger trigger) {
    if (auto self = weak.lock())
        co_await self->trigger(trigger);
}

QCoro::Task<void> PersistedRecoveryCoordinator::trigger(Trigger trigger) {
    auto self = shared_from_this();
    // Set ahead of the live check, because yieldToDictation falls back on it when a pass runs with
    // an empty queue.
    lastTrigger_ = trigger;
    if (liveDictation()) {
        // Held, not dropped: the dictation's end brings it back.
        resumeAfterDictation_ = trigger;
        yieldToDictation();
        co_return;
    }
    // A trigger already waiting is not queued twice, since the coming pass serves both requests.
    if (std::find(pendingTriggers_.begin(), pendingTriggers_.end(), trigger) == pendingTriggers_.end())
        pendingTriggers_.push_back(trigger);
    if (!activePass_) {
        co_await drainPendingTriggers();
        co_return;
    }
    // The running task serves this trigger in its next round.
    const TaskHandle running = activePass_->task;
    try {
        co_await running.wait();
    } catch (...) {
    }
}

QCoro::Task<void> PersistedRecoveryCoordinator::drainPendingTriggers() {
    auto self = shared_from_this();
    // Goes round again for a trigger queued after the task last looked at the queue but before its
    // entry was cleared. If another caller has started a pass by then, that one serves the queue
    // and this loop ends.
    while (!activePass_ && !pendingTriggers_.empty()) {
        const Uuid id = Uuid::random();
        std::weak_ptr<PersistedRecoveryCoordinator> weak = self;
        const TaskHandle task = TaskHandle::start(
            [weak](std::stop_token token) { return runPassTask(weak, std::move(token)); }, "recovery-pass");
        activePass_.emplace(id, task);
        try {
            co_await task.wait();
        } catch (...) {
            // A cancelled pass is the stop that was asked for; a pass reports its own failures.
        }
        // stop() waits for the same task and may have cleared the entry first, after which a new
        // pass can have taken its place; the id keeps this from clearing that one.
        if (activePass_ && activePass_->id == id)
            activePass_.reset();
        // No further pass is started beside a live dictation, even with triggers in the queue.
        if (liveDictation())
            co_return;
    }
}

QCoro::Task<void> PersistedRecoveryCoordinator::runPassTask(std::weak_ptr<PersistedRecoveryCoordinator> weak,
                                                            std::stop_token token) {
    // Locked once and held to the end, so the coordinator cannot go while a pass uses its members.
    auto self = weak.lock();
    if (!self)
        co_return;
    while (!token.stop_requested() && !self->pendingTriggers_.empty()) {
        // Takes the whole queue for one pass: a start and a network return waiting together cost a
        // single pass, and its log line names both. Triggers that arrive during it form the next
        // round.
        co_await self->runPass(std::exchange(self->pendingTriggers_, {}), token);
    }
}

QCoro::Task<void> PersistedRecoveryCoordinator::runPass(std::vector<Trigger> triggers, std::stop_token token) {
    std::vector<RecoveryAudioItem> items;
    std::optional<std::string> failure;
    try {
        LocalStore& store = *recovery_.services().store;
        auto& history = store.history();
        // Expiry comes before listing, so the pass spends no engine time on audio past its date;
        // listeners hear of it only if something was removed.
        if (history.expireRecoveryAudio(store.now()) > 0)
            historyChanged();
        items = history.recoveryAudioItems();
    } catch (const std::exception& error) {
        failure = userMessageOf(error);
    }
    if (failure) {
        recoveryLog().error("A recovery pass could not run: " + *failure);
        notice("Saved dictation recovery could not run: " + *failure);
        co_return;
    }
    std::map<SavedDictationRecovery::Outcome, int> outcomes;
    for (auto& item : items) {
        // Asked before each item, so a stop or a new dictation leaves the rest untouched for a
        // later pass. The item in progress gets the token itself.
        if (token.stop_requested() || liveDictation())
            break;
        // Passes a copy, because the item is read again for the expiry warning after the wait.
        const SavedDictationRecovery::Outcome outcome = co_await recoverItem(item, token);
        ++outcomes[outcome];
        warnBeforeExpiry(item, outcome);
    }
    recoveryLog().info(passSummary(items.size(), outcomes, triggers));
}

void PersistedRecoveryCoordinator::warnBeforeExpiry(const RecoveryAudioItem& item,
                                                    SavedDictationRecovery::Outcome outcome) {
    using Outcome = SavedDictationRecovery::Outcome;
    // A cancelled item is left out: it has no result yet, and a later pass that reaches one can
    // still warn.
    const bool audioStays = outcome == Outcome::keptForNextTrigger || outcome == Outcome::notDue ||
                            outcome == Outcome::triesUsedUp || outcome == Outcome::waitingForModel ||
                            outcome == Outcome::unreadable;
    // The insert has to stay last: it marks the item as warned, and the earlier tests keep that
    // from happening until a warning is due. Later passes then find the id and stay silent.
    if (!audioStays || item.expiresAt - recovery_.services().store->now() > expiryWarning ||
        !warnedBeforeExpiry_.insert(item.id).second)
        return;
    notice(std::string(expiryNotice));
}

QCoro::Task<SavedDictationRecovery::Outcome>
PersistedRecoveryCoordinator::recoverItem(RecoveryAudioItem item, std::stop_token token) {
    // Held for the whole turn: the recovery it runs is this object's.
    auto self = shared_from_this();
    co_return co_await recovery_.recover(std::move(item), std::move(token));
}

std::vector<std::string>
PersistedRecoveryCoordinator::candidateModelIDs(const std::string& recordingModelID) const {
    return recovery_.candidateModelIDs(recordingModelID);
}

QCoro::Task<void> PersistedRecoveryCoordinator::stop() {
    auto self = shared_from_this();
    // Cleared before the wait, so that a drain loop woken by the cancelled pass finds nothing left
    // to start.
    pendingTriggers_.clear();
    if (!activePass_)
        co_return;
    const ActivePass remembered = *activePass_;
    remembered.task.cancel();
    try {
        // Cancelling only asks; waiting here means the pass has really ended when stop() returns.
        // Its exception is dropped, as the stop was wanted.
        co_await remembered.task.wait();
    } catch (...) {
    }
    if (activePass_ && activePass_->id == remembered.id)
        activePass_.reset();
}

} // namespace tolvane
