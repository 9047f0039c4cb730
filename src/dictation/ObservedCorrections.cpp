/*
 * Watches what becomes of dictated text after it is inserted, and passes a small fix by the user
 * on to the learned rules. Each dictation has at most one observation in the task map; it waits
 * for the text to be read back, derives a suggestion from the change, has it recorded, then
 * updates the cached rule and tells the user where that matters. The controller may be gone after
 * any wait, so the task holds it through a QPointer and checks it again before use.
 */
#include "dictation/DictationController.h"

#include "dictation/ObservedCorrectionStore.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

constexpr double readBackDeadlineMilliseconds = 8000;

bool hasContextTokens(const PersonalizationSuggestion& suggestion) {
    return suggestion.context && (!suggestion.context->leftTokens.empty() || !suggestion.context->rightTokens.empty());
}

} // namespace

// Made at first use and then shared: the store's one-thread queue keeps observations in turn only
// if they all go through the same object.
ObservedCorrectionStore& DictationController::observedCorrections() {
    if (!observedCorrectionStore_)
        observedCorrectionStore_ = std::make_shared<ObservedCorrectionStore>(services_.store);
    return *observedCorrectionStore_;
}

void DictationController::startCorrectionObservation(const Uuid& sessionID, InsertionReceipt receipt,
                                                     std::string text, FocusedTargetRef target,
                                                     std::vector<Uuid> appliedRuleIDs) {
    if (auto existing = correctionObservationTasks_.find(sessionID); existing != correctionObservationTasks_.end()) {
        // The stop must be asked for before the entry goes: the old task, once it sees its token
        // stopped, leaves the map alone and so cannot erase its successor's entry.
        existing->second.cancel();
        correctionObservationTasks_.erase(existing);
    }
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start(
        [self, receipt, text, target, sessionID, appliedRuleIDs](std::stop_token t) {
            return observeCorrections(self, receipt, text, target, sessionID, appliedRuleIDs, t);
        },
        "correction observation");
    // A task that finished inside start has already done its clean-up, so an entry stored now
    // would outlive it.
    if (!task.isFinished()) {
        correctionObservationTasks_.insert_or_assign(sessionID, task);
        emit changed(Field::correctionObservationTasks);
    }
}

QCoro::Task<void> DictationController::observeCorrections(QPointer<DictationController> self, InsertionReceipt receipt,
                                                          std::string text, FocusedTargetRef target, Uuid sessionID,
                                                          std::vector<Uuid> appliedRuleIDs, std::stop_token token) {
    if (!self)
        co_return;
    // A reference of its own keeps the insertion service alive through the wait, even if the
    // controller goes.
    std::shared_ptr<TextInsertionService> insertion = self->services_.insertion;
    std::optional<std::pair<std::string, std::string>> change;
    try {
        change = co_await insertion->readBackInsertedText(receipt, text, target, readBackDeadlineMilliseconds, token);
    } catch (...) {
        // A failed read-back counts as no change seen, so nothing is learned and the clean-up
        // below still runs.
        change.reset();
    }
    std::optional<ObservedCorrectionMutationOutcome> learned;
    const std::optional<std::string> bundle = target ? target->bundleIdentifier : std::nullopt;
    if (self && change && !token.stop_requested() && bundle) {
        const auto& [before, after] = *change;
        auto suggestion = PersonalizationEngine::deriveSuggestions(before, after);
        // A context that is present but has no tokens on either side counts as none, and the fix
        // is dropped.
        if (suggestion && PersonalizationEngine::isLearnableCorrection(*suggestion, before, after) &&
            hasContextTokens(*suggestion)) {
            try {
                ObservedCorrectionMutationOutcome outcome =
                    co_await self->observedCorrections().recordCorrection(*suggestion, *bundle, appliedRuleIDs);
                learned = std::move(outcome);
            } catch (...) {
                // A store that cannot take the observation changes nothing; the user is not told.
            }
        }
    }
    if (!self)
        co_return;
    // The token is not asked here: the rule is already saved, so the cache has to follow even if a
    // stop came meanwhile. A confirmation that switches nothing on updates the cache without a
    // notice.
    if (learned) {
        self->upsertCachedLearnedRule(learned->rule);
        self->notifyPersonalizationChanged();
        if (learned->kind == ObservedCorrectionMutationOutcome::Kind::reversed)
            self->setLastNotice("Tolvane paused a learned correction after you changed it back.");
        else if (learned->wasNewlyEnabled)
            self->setLastNotice("Tolvane learned a repeated correction for this app.");
        self->notifyHistoryChanged();
    }
    // A newer observation of the same dictation has taken the slot; leave its entry.
    auto entry = self->correctionObservationTasks_.find(sessionID);
    if (entry != self->correctionObservationTasks_.end() && !token.stop_requested()) {
        self->correctionObservationTasks_.erase(entry);
        emit self->changed(Field::correctionObservationTasks);
    }
}

} // namespace tolvane
