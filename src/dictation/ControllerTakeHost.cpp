// The controller as its takes see it: each call is one thing a take's own step asks of the
// program that runs it, and nothing of a take's own is kept here.
#include "dictation/DictationController.h"
#include "context/TextInsertionService.h"
#include "dictation/RecoveryAudioQueue.h"
#include "speech/AudioCaptureService.h"
#include "storage/EncodedDictation.h"
#include "storage/LocalStore.h"
#include "storage/StoreWorkers.h"

#include <utility>

#include <QtConcurrent/QtConcurrentRun>

namespace tolvane {

namespace {

// The microphone as a take sees it once it no longer records.
class CaptureForTake final : public TakeMicrophone {
public:
    explicit CaptureForTake(std::shared_ptr<AudioCaptureService> capture) : capture_(std::move(capture)) {}
    QCoro::Task<std::optional<CapturedAudioSession>> stopCapture() override { return capture_->stopCapture(); }
    QCoro::Task<void> discardCapture() override { return capture_->discardCapture(); }

private:
    const std::shared_ptr<AudioCaptureService> capture_;
};

// The focused field as a take writes and replaces its text there.
class FieldForTake final : public TakeField {
public:
    explicit FieldForTake(std::shared_ptr<TextInsertionService> insertion) : insertion_(std::move(insertion)) {}
    QCoro::Task<InsertionResult> insert(std::string text, Uuid sessionID, bool expectsSwap, FocusedTargetRef target,
                                        std::optional<InsertionAnchor> anchor) override {
        return insertion_->insert(std::move(text), sessionID, expectsSwap, std::move(target), std::move(anchor));
    }
    QCoro::Task<std::optional<InsertionAnchor>> anchorAt(FocusedTargetRef target) override {
        return insertion_->anchorAt(std::move(target));
    }
    QCoro::Task<bool> canVerifyReplacement(FocusedTargetRef target) override {
        return insertion_->canVerifyReplacement(std::move(target));
    }
    void extendReceipt(Uuid sessionID, double milliseconds) override {
        insertion_->extendReceipt(sessionID, milliseconds);
    }
    QCoro::Task<DeferredSwapResult> swapInsertedText(Uuid sessionID, std::string text, CleanupLevel level,
                                                     DeferredSwapPurpose purpose, bool isEnabled) override {
        return insertion_->swapInsertedText(sessionID, std::move(text), level, purpose, isEnabled);
    }
    QCoro::Task<SelectionEditResult> replaceSelection(SelectedTextSnapshot snapshot,
                                                      std::string replacement) override {
        return insertion_->replaceSelection(std::move(snapshot), std::move(replacement));
    }

private:
    const std::shared_ptr<TextInsertionService> insertion_;
};

} // namespace

class DictationController::Host final : public TakeHost {
public:
    explicit Host(DictationController& controller)
        : controller_(controller),
          tools_{std::make_shared<CaptureForTake>(controller.services_.audioCapture),
                 controller.services_.clock,
                 controller.services_.sleeps,
                 std::make_shared<FieldForTake>(controller.services_.insertion),
                 controller.services_.preferences,
                 controller.services_.speechFactory,
                 controller.services_.wallClock} {}

    const TakeTools& tools() const override { return tools_; }

    void noteFinishingTakeEnding(const std::string& sentence, bool textInField) override {
        controller_.noteFinishingTakeEnding(sentence, textInField);
    }
    void showSpeechModel(const std::string& modelID) override { controller_.setActiveSpeechModelID(modelID); }
    void releaseInsertionReceipt(const Uuid& sessionID) override {
        controller_.releaseInsertionReceipt(sessionID);
    }
    bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) override {
        return controller_.saveRecoveryAudio(audio, modelID);
    }
    void letFinishingTakeGo(const Uuid& sessionID) override { controller_.finishingTakes_.drop(sessionID); }
    QCoro::Task<void> turnToWrite(std::shared_ptr<Take> take) override {
        // Its own statement: a call's arguments are evaluated in no set order, and GCC moves
        // `take` away before reading it beside the move.
        TakeOrder::Takes earlier = controller_.finishingTakes_.before(*take);
        return TakeOrder::turnToWrite(std::move(earlier), std::move(take));
    }
    QCoro::Task<void> earlierFinalizationsEnded(const Take& take, std::stop_token token) override {
        return TakeOrder::earlierFinalizationsEnded(controller_.finishingTakes_.before(take), std::move(token));
    }

    void holdRow(const DictationResult& row, const std::optional<CapturedAudioSession>& audio,
                 const std::string& modelID) override {
        controller_.recoveryAudioQueue().holdRow(row, audio, modelID);
    }
    void holdSealedRow(const DictationResult& row, const EncodedDictation& sealed,
                       const std::string& modelID) override {
        controller_.recoveryAudioQueue().holdSealedRow(row, sealed, modelID);
    }
    void startRecoveryRetryLoop() override { controller_.startRecoveryRetryLoop(); }
    bool hasPendingRecoveryAudio() const override { return controller_.hasPendingRecoveryAudio(); }
    bool holdsUnsavedRecording() const override { return controller_.holdsUnsavedRecording(); }
    void retryPendingRecoveryAudio() override { controller_.retryPendingRecoveryAudio(); }
    void updateHistoryPaused() override { controller_.recovery_.updateHistoryPaused(); }
    EncodedDictation sealRow(const DictationResult& row) override {
        return controller_.services_.store->history().encodeDictation(row);
    }
    void insertSealedRow(const DictationResult& row, const EncodedDictation& sealed) override {
        controller_.services_.store->history().insertDictation(row, sealed);
    }
    void keepRowIfAbsent(DictationResult row) override {
        std::shared_ptr<LocalStore> store = controller_.services_.store;
        // A worker asking the keyring for a key would make the event loop's own seals (the
        // recording of a take that fails now) give up on it meanwhile.
        if (!store->vault().holdsEveryKey())
            return;
        // Off the event loop, so a busy database holds up neither the field nor the final's swap.
        (void)QtConcurrent::run(storeWorkers(), [store, row = std::move(row)] {
            try {
                auto& history = store->history();
                history.insertDictationIfAbsent(row, history.encodeDictation(row));
            } catch (const std::exception&) {
                // The finished row, written or held until the store takes it, still keeps the take.
            }
        });
    }
    void setLastResult(const DictationResult& row) override { controller_.setLastResult(row); }
    void notifyHistoryChanged() const override { controller_.notifyHistoryChanged(); }

    void setLastNotice(std::optional<std::string> notice) override {
        controller_.setLastNotice(std::move(notice));
    }
    void noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill) override {
        controller_.noteTakeEnding(sentence, textInField, inPill);
    }
    std::optional<std::string> lastNotice() const override { return controller_.lastNotice_; }
    void noteHistoryDamaged(const std::string& refusal, bool textInField) override {
        controller_.noteHistoryDamaged(refusal, textInField);
    }
    void noteWhereTakesWait(const TakeWait& wait) override { controller_.noteWhereTakesWait(wait); }
    void showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                    ClipboardAdvice advice) override {
        controller_.showInsertionOutcomeNotice(outcome, besideLiveTake, advice);
    }

    bool isCurrentSession(const Take& take) const override {
        return controller_.isCurrentSession(take);
    }
    bool ownsTake(const Take& take) const override { return controller_.ownsTake(take); }
    std::optional<Uuid> currentSessionID() const override { return controller_.currentSessionID(); }
    bool takeActivityChanged(const Take& take) override { return controller_.followTake(take); }
    void tearDownLiveTake(const Uuid& sessionID) override { controller_.tearDownNow(sessionID); }
    void liveTakeLanded(const Uuid& sessionID) override { controller_.liveTakeLanded(sessionID); }
    QCoro::Task<void> showFailureThenTearDown(std::string message, Uuid sessionID) override {
        return controller_.showFailureThenTearDown(std::move(message), sessionID);
    }
    QCoro::Task<void> failLiveTake(std::exception_ptr error, Uuid sessionID) override {
        return controller_.failLiveSession(std::move(error), sessionID);
    }

    // ---- polish road ----
    std::shared_ptr<CleanupProvider> cleanupProvider(const std::string& model) override {
        return controller_.services_.cleanupFactory->makeCleanupProvider(model);
    }
    void recordCleanupReject(RejectCategory category) override {
        controller_.services_.latency->recordCleanupReject(category);
    }
    std::optional<bool> replaceRecordIfUnchanged(const DictationResult& record,
                                                 const std::string& expectedFinalText) override {
        return controller_.polish_.replaceRecordIfUnchanged(record, expectedFinalText);
    }
    void recordRuleApplications(const std::vector<Uuid>& ruleIDs) override {
        controller_.polish_.recordRuleApplications(ruleIDs);
    }
    void recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) override {
        controller_.polish_.recordPolishRefusal(refusal, whenTakeEnds);
    }
    void offerUltraPolish(const Uuid& sessionID, std::string text) override {
        controller_.polish_.makeUltraPolishOffer(sessionID, std::move(text));
    }
    void startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body) override {
        controller_.polish_.startBackgroundPolish(sessionID, std::move(name), std::move(body));
    }
    void endBackgroundPolish(const Uuid& sessionID) override { controller_.polish_.endBackgroundPolish(sessionID); }
    void observeCorrections(const Uuid& sessionID, InsertionReceipt receipt, std::string text,
                            FocusedTargetRef target, std::vector<Uuid> appliedRuleIDs) override {
        controller_.polish_.startCorrectionObservation(sessionID, std::move(receipt), std::move(text), std::move(target),
                                               std::move(appliedRuleIDs));
    }
    void setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) override {
        controller_.polish_.setVoiceEditReceipt(std::move(receipt));
    }
    // ---- end polish road ----
    bool earlierInsertionOwed(const Take& take) const override {
        return controller_.finishingTakes_.earlierInsertionOwed(take);
    }
    void startPressAwaitingStop() override {
        if (controller_.pressAwaitingStop_)
            controller_.startPressAwaitingStop();
    }
    void recordDictationLatency(const DictationResult& record) override {
        controller_.services_.latency->recordDictationLatency(record);
    }
    void reportUsage(const DictationResult& record,
                     std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupUsage) override {
        controller_.reportUsage(record, std::move(cleanupUsage));
    }

private:
    DictationController& controller_;
    const TakeTools tools_;
};

std::shared_ptr<TakeHost> DictationController::makeTakeHost(DictationController& controller) {
    return std::make_shared<Host>(controller);
}

} // namespace tolvane
