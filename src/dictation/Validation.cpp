#include "dictation/DictationController.h"

#include "dictation/RecoveryAudioQueue.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

QCoro::Task<void> showHeldBackNow(QPointer<DictationController> self, CleanupLevel level) {
    if (self)
        co_await self->showPolishHeldBack(level);
}

} // namespace

void DictationController::startPolishHeldBack(CleanupLevel level) {
    QPointer<DictationController> self(this);
    startDetached("polish held back", [self, level](std::stop_token) { return showHeldBackNow(self, level); });
}

void DictationController::recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) {
    setLastPolishRefusal(refusal);
    if (whenTakeEnds)
        setPendingRefusalNotice(refusal);
    else
        startPolishHeldBack(refusal.level);
}

void DictationController::recordRuleApplications(const std::vector<Uuid>& ruleIDs) {
    try {
        services_.store->library().recordRuleApplications(ruleIDs, services_.wallClock->now());
        notifyPersonalizationChanged();
    } catch (const std::exception&) {
        // A missed application count is not worth failing a recorded dictation for.
    }
}

std::optional<bool> DictationController::replaceRecordIfUnchanged(const DictationResult& record, const std::string& expectedFinalText) {
    // A row still waiting in memory (for its key, or for the database) is revised where it waits.
    try {
        if (const auto revised = recoveryAudioQueue().reviseHeldRow(record, expectedFinalText))
            return *revised;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        auto& history = services_.store->history();
        const auto encoded = history.encodeDictation(record);
        return history.replaceDictationIfFinalTextUnchanged(record, expectedFinalText, encoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace tolvane
