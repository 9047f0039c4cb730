#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Observed.h"
#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/TextInsertionService.h"
#include "dictation/DictationSession.h"
#include "model/SpeechPartial.h"

namespace tolvane {

class LocalStore;
class ObservedCorrectionStore;

// What outlives one take of its polish: the refusal and the Ultra offer on display, the
// background polishes still running, the watch on the user's corrections, the voice edit's
// undo and the user's rules every dictation applies. A take's own polish is its TakePolish;
// it reaches this through the host's TakePolishPort. Owned by the controller, whose observers
// follow what changes here. Main thread only.
class PolishKeeper final : public QObject {
public:
    enum class Change {
        pendingUltraPolishOffer,
        canUndoVoiceEdit,
        lastPolishRefusal,
        pendingRefusalNotice,
        ultraOfferExpiryTask,
        postprocessingTasks,
        correctionObservationTasks,
        lastVoiceEditReceipt,
        ruleCache,
        ruleCacheGeneration,
    };
    // What it reaches of the program around it.
    struct Ties {
        std::function<void(Change)> changed;
        std::function<void(std::optional<std::string>)> setLastNotice;
        std::function<void()> notifyHistoryChanged;
        std::function<void()> notifyPersonalizationChanged;
        // A refusal shown at once: the pill says the polish was held back.
        std::function<void(CleanupLevel)> showPolishHeldBack;
        // A row still waiting in memory is revised where it waits: whether it was replaced;
        // none when no row of that id waits. May throw.
        std::function<std::optional<bool>(const DictationResult&, const std::string&)> reviseHeldRow;
    };
    struct Services {
        std::shared_ptr<LocalStore> store;
        std::shared_ptr<TextInsertionService> insertion;
        std::shared_ptr<WallClockSource> wallClock;
        std::shared_ptr<SleepSource> sleeps;
    };

    PolishKeeper(Services services, Ties ties);
    ~PolishKeeper() override;
    // Tasks hold the keeper weakly: stopped, none resumes into an owner that is going.
    void stopTasks();

    // ---- Refusals and the Ultra offer ----
    // A refusal of the live dictation waits for its end; a background one shows at once.
    void recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds);
    void makeUltraPolishOffer(const Uuid& sessionID, std::string text);
    QCoro::Task<void> applyUltraPolishOffer();
    void dismissUltraPolishOffer();
    const std::optional<UltraPolishOffer>& pendingUltraPolishOffer() const {
        return pendingUltraPolishOffer_;
    }
    void setPendingUltraPolishOffer(std::optional<UltraPolishOffer> value) {
        assign(Change::pendingUltraPolishOffer, pendingUltraPolishOffer_, std::move(value));
    }
    const std::optional<PolishRefusal>& lastPolishRefusal() const { return lastPolishRefusal_; }
    void setLastPolishRefusal(std::optional<PolishRefusal> value) {
        assign(Change::lastPolishRefusal, lastPolishRefusal_, std::move(value));
    }
    const std::optional<PolishRefusal>& pendingRefusalNotice() const { return pendingRefusalNotice_; }
    void setPendingRefusalNotice(std::optional<PolishRefusal> value) {
        assign(Change::pendingRefusalNotice, pendingRefusalNotice_, std::move(value));
    }

    // ---- Background work ----
    // Starts a take's background polish, in place of any it had running.
    void startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body);
    void endBackgroundPolish(const Uuid& sessionID);
    // Watches the inserted text for the user's corrections (automatic learning on).
    void startCorrectionObservation(const Uuid& sessionID, InsertionReceipt receipt, std::string text,
                                    FocusedTargetRef target, std::vector<Uuid> appliedRuleIDs);
    // Stops every background polish and correction watch, letting their receipts go.
    void cancelBackgroundWork();
    const std::map<Uuid, TaskHandle>& postprocessingTasks() const { return postprocessingTasks_; }
    const std::map<Uuid, TaskHandle>& correctionObservationTasks() const {
        return correctionObservationTasks_;
    }
    // Counts the learned rules a take applied; a count the store refuses is lost quietly.
    void recordRuleApplications(const std::vector<Uuid>& ruleIDs);
    // Stores a revision of a recorded dictation: whether the row was replaced (not when its
    // final text changed meanwhile); none when encoding or the write failed.
    std::optional<bool> replaceRecordIfUnchanged(const DictationResult& record,
                                                 const std::string& expectedFinalText);

    // ---- Voice edit ----
    void setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt);
    QCoro::Task<void> undoLastSelectionEdit();
    // The user typed in the program a voice edit changed: its undo is no longer safe.
    void noteUserInput(std::int32_t processIdentifier);
    bool canUndoVoiceEdit() const { return canUndoVoiceEdit_; }
    void setCanUndoVoiceEdit(bool value) { assign(Change::canUndoVoiceEdit, canUndoVoiceEdit_, value); }

    // ---- Rule cache ----
    void invalidateRuleCache(std::vector<DictionaryRule> dictionaryRules, std::vector<SnippetRule> snippets,
                             std::vector<LearnedCorrectionRule> learnedRules);
    void updateLibraryRules(std::vector<DictionaryRule> dictionaryRules, std::vector<SnippetRule> snippets);
    void updateLearnedRules(std::vector<LearnedCorrectionRule> learnedRules);
    void upsertCachedLearnedRule(LearnedCorrectionRule rule);
    QCoro::Task<bool> ensureRuleCache();
    const std::optional<DictationRuleCache>& ruleCache() const { return ruleCache_; }
    std::int64_t ruleCacheGeneration() const { return ruleCacheGeneration_; }

private:
    void releaseInsertionReceipt(const Uuid& sessionID);
    static QCoro::Task<void> expireUltraOffer(QPointer<PolishKeeper> self, UltraPolishOffer offer,
                                              std::stop_token token);
    static QCoro::Task<void> observeCorrections(QPointer<PolishKeeper> self, InsertionReceipt receipt,
                                                std::string text, FocusedTargetRef target, Uuid sessionID,
                                                std::vector<Uuid> appliedRuleIDs, std::stop_token token);
    ObservedCorrectionStore& observedCorrections();
    template <Notify when = Notify::whenChanged, class T, class U> void assign(Change change, T& slot, U&& value) {
        assignObserved<when>(slot, std::forward<U>(value), [&] { ties_.changed(change); });
    }

    const Services services_;
    const Ties ties_;
    std::shared_ptr<ObservedCorrectionStore> observedCorrectionStore_;
    std::optional<UltraPolishOffer> pendingUltraPolishOffer_;
    std::optional<TaskHandle> ultraOfferExpiryTask_;
    std::optional<PolishRefusal> lastPolishRefusal_;
    std::optional<PolishRefusal> pendingRefusalNotice_;
    std::map<Uuid, TaskHandle> postprocessingTasks_;
    std::map<Uuid, TaskHandle> correctionObservationTasks_;
    std::optional<SelectionEditReceipt> lastVoiceEditReceipt_;
    bool canUndoVoiceEdit_ = false;
    std::optional<DictationRuleCache> ruleCache_;
    std::int64_t ruleCacheGeneration_ = 0;
};

} // namespace tolvane
