/*
 * Forwards what a dictation take asks of the program to the part of the controller or the service
 * that answers it. Most calls pass straight on with their arguments; the host adds logic only
 * where a call must leave the event loop, read a take before moving it, or cope with a missing
 * insertion service. Two small adapters wrap the capture and insertion services so that takes
 * reach them through the narrower microphone and field interfaces bundled in `tools_`. Services
 * are shared with the host, while the notices, keepers, order and owner are borrowed references
 * that must outlive it.
 */
#include "dictation/ControllerTakeHost.h"

#include "context/TextInsertionService.h"
#include "dictation/DictationPreferences.h"
#include "dictation/PolishKeeper.h"
#include "dictation/ProviderSources.h"
#include "dictation/RecoveryAudioQueue.h"
#include "dictation/RecoveryKeeper.h"
#include "dictation/TakeNotices.h"
#include "dictation/TakeOrder.h"
#include "model/LatencyRecorder.h"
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
    // Shares ownership of the capture service, so a copy of the tools that a take still holds
    // keeps the microphone object alive until the stop or discard has run.
    explicit CaptureForTake(std::shared_ptr<AudioCaptureService> capture) : capture_(std::move(capture)) {}
    QCoro::Task<std::optional<CapturedAudioSession>> stopCapture() override {
        return capture_->stopCapture();
    }
    QCoro::Task<void> discardCapture() override { return capture_->discardCapture(); }

private:
    const std::shared_ptr<AudioCaptureService> capture_;
};

// The focused field as a take writes and replaces its text there.
class FieldForTake final : public TakeField {
public:
    explicit FieldForTake(std::shared_ptr<TextInsertionService> insertion)
        : insertion_(std::move(insertion)) {}
    // Text, target and anchor come by value and are moved on, so the adapter keeps nothing of the
    // caller's between the call and the end of the returned task.
    QCoro::Task<InsertionResult> insert(std::string text, Uuid sessionID, bool expectsSwap,
                                        FocusedTargetRef target,
                                        std::optional<InsertionAnchor> anchor) override {
        return insertion_->insert(std::move(text), sessionID, expectsSwap, std::move(target),
                                  std::move(anchor));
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
    // The session ID ties the swap to the earlier insertion of the same take. `isEnabled` is
    // passed on rather than tested here, so the insertion service decides what a disabled swap
    // answers.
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

// `parts` is const, so each pointer is copied and the controller keeps its own share. The field
// adapter and `insertion_` hold the same insertion service: takes write through the first, while
// receipts are released through the second.
ControllerTakeHost::ControllerTakeHost(const Parts& parts, TakeHostOwner& owner, TakeNotices& notices,
                                       RecoveryKeeper& recovery, PolishKeeper& polish,
                                       TakeOrder& finishingTakes)
    : insertion_(parts.insertion), cleanupFactory_(parts.cleanupFactory), store_(parts.store),
      latency_(parts.latency), owner_(owner), notices_(notices), recovery_(recovery), polish_(polish),
      finishingTakes_(finishingTakes), tools_{std::make_shared<CaptureForTake>(parts.audioCapture),
                                              parts.clock,
                                              parts.sleeps,
                                              std::make_shared<FieldForTake>(parts.insertion),
                                              parts.preferences,
                                              parts.speechFactory,
                                              parts.wallClock} {}

// ---- history ----

void ControllerTakeHost::updateHistoryPaused() {
    recovery_.updateHistoryPaused();
}

// Sealing is separate from writing so that one sealed form serves either road: insertSealedRow()
// for the store, or holdSealedRow() when the row has to wait in the recovery queue.
EncodedDictation ControllerTakeHost::sealRow(const DictationResult& row) {
    return store_->history().encodeDictation(row);
}

// Row and sealed form must belong together: the pair is handed to the store as given, with no
// comparison here. An exception from the store goes on to the caller, unlike in keepRowIfAbsent().
void ControllerTakeHost::insertSealedRow(const DictationResult& row, const EncodedDictation& sealed) {
    store_->history().insertDictation(row, sealed);
}

void ControllerTakeHost::keepRowIfAbsent(DictationResult row) {
    // The worker gets its own share of the store and its own copy of the row, and does not capture
    // `this`, so it can finish after the host has been let go.
    std::shared_ptr<LocalStore> store = store_;
    // A worker asking the keyring for a key would make the event loop's own seals (the
    // recording of a take that fails now) give up on it meanwhile.
    if (!store->vault().holdsEveryKey())
        return;
    // Off the event loop, so a busy database holds up neither the field nor the final's swap.
    (void)QtConcurrent::run(storeWorkers(), [store, row = std::move(row)] {
        try {
            auto& history = store->history();
            // Encoding happens here on the worker too, since it belongs to the work kept off the
            // event loop. The row goes in only if absent, so this early copy does not overwrite a
            // finished row that reached the store first.
            history.insertDictationIfAbsent(row, history.encodeDictation(row));
        } catch (const std::exception&) {
            // The finished row, written or held until the store takes it, still keeps the take.
        }
    });
}

// The recorder is a plain pointer the host does not own. `Parts` leaves it null by default and it
// is used here without a test, so whoever builds the host must set it and keep it alive.
void ControllerTakeHost::recordDictationLatency(const DictationResult& record) {
    latency_->recordDictationLatency(record);
}

// ---- recovery ----

bool ControllerTakeHost::saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) {
    return recovery_.saveRecoveryAudio(audio, modelID);
}

// The recording is optional: a row can be held with no audio beside it. Both held forms go to the
// keeper's queue, where the controller's reviseHeldRow tie can later change them.
void ControllerTakeHost::holdRow(const DictationResult& row, const std::optional<CapturedAudioSession>& audio,
                                 const std::string& modelID) {
    recovery_.recoveryAudioQueue().holdRow(row, audio, modelID);
}

void ControllerTakeHost::holdSealedRow(const DictationResult& row, const EncodedDictation& sealed,
                                       const std::string& modelID) {
    recovery_.recoveryAudioQueue().holdSealedRow(row, sealed, modelID);
}

void ControllerTakeHost::startRecoveryRetryLoop() {
    recovery_.startRecoveryRetryLoop();
}

bool ControllerTakeHost::hasPendingRecoveryAudio() const {
    return recovery_.hasPendingRecoveryAudio();
}

bool ControllerTakeHost::holdsUnsavedRecording() const {
    return recovery_.holdsUnsavedRecording();
}

void ControllerTakeHost::retryPendingRecoveryAudio() {
    recovery_.retryPendingRecoveryAudio();
}

// ---- notices ----

void ControllerTakeHost::setLastNotice(std::optional<std::string> notice) {
    // None is passed on as it is, which is how a take clears the sentence;
    // DictationController::clearNotice() does the same with none.
    notices_.setLastNotice(std::move(notice));
}

std::optional<std::string> ControllerTakeHost::lastNotice() const {
    return notices_.lastNotice();
}

void ControllerTakeHost::noteTakeEnding(const std::string& sentence, bool textInField,
                                        const std::string& inPill) {
    notices_.noteTakeEnding(sentence, textInField, inPill);
}

void ControllerTakeHost::noteFinishingTakeEnding(const std::string& sentence, bool textInField) {
    notices_.noteFinishingTakeEnding(sentence, textInField);
}

void ControllerTakeHost::showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                                    ClipboardAdvice advice) {
    notices_.showInsertionOutcomeNotice(outcome, besideLiveTake, advice);
}

void ControllerTakeHost::noteHistoryDamaged(const std::string& refusal, bool textInField) {
    notices_.noteHistoryDamaged(refusal, textInField);
}

void ControllerTakeHost::noteWhereTakesWait(const TakeWait& wait) {
    notices_.noteWhereTakesWait(wait);
}

// ---- insertion ----

QCoro::Task<void> ControllerTakeHost::turnToWrite(std::shared_ptr<Take> take) {
    // Its own statement: a call's arguments are evaluated in no set order, and GCC moves
    // `take` away before reading it beside the move.
    TakeOrder::Takes earlier = finishingTakes_.before(*take);
    // By now `earlier` holds the takes ahead of this one, so the task works from that list and
    // from its own share of the take, and does not come back to the host.
    return TakeOrder::turnToWrite(std::move(earlier), std::move(take));
}

QCoro::Task<void> ControllerTakeHost::earlierFinalizationsEnded(const Take& take, std::stop_token token) {
    // One statement is enough here, unlike in turnToWrite(): `take` is only read, and the moved
    // token is a separate argument. The reference is used before the task is returned, so it need
    // not outlive the call for the host's sake.
    return TakeOrder::earlierFinalizationsEnded(finishingTakes_.before(take), std::move(token));
}

bool ControllerTakeHost::earlierInsertionOwed(const Take& take) const {
    return finishingTakes_.earlierInsertionOwed(take);
}

void ControllerTakeHost::releaseInsertionReceipt(const Uuid& sessionID) {
    // The controller may be built without an insertion service; then there is no receipt to
    // release and the call does nothing.
    if (insertion_)
        insertion_->releaseReceipt(sessionID);
}

void ControllerTakeHost::letFinishingTakeGo(const Uuid& sessionID) {
    finishingTakes_.drop(sessionID);
}

// ---- polish road ----

std::shared_ptr<CleanupProvider> ControllerTakeHost::cleanupProvider(const std::string& model) {
    return cleanupFactory_->makeCleanupProvider(model);
}

void ControllerTakeHost::recordCleanupReject(RejectCategory category) {
    latency_->recordCleanupReject(category);
}

std::optional<bool> ControllerTakeHost::replaceRecordIfUnchanged(const DictationResult& record,
                                                                 const std::string& expectedFinalText) {
    // The answer has three states, none, true and false, and comes back unchanged. Testing the
    // optional alone would treat false like true, so callers must look inside it.
    return polish_.replaceRecordIfUnchanged(record, expectedFinalText);
}

void ControllerTakeHost::recordRuleApplications(const std::vector<Uuid>& ruleIDs) {
    polish_.recordRuleApplications(ruleIDs);
}

void ControllerTakeHost::recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) {
    polish_.recordPolishRefusal(refusal, whenTakeEnds);
}

void ControllerTakeHost::offerUltraPolish(const Uuid& sessionID, std::string text) {
    polish_.makeUltraPolishOffer(sessionID, std::move(text));
}

void ControllerTakeHost::startBackgroundPolish(const Uuid& sessionID, std::string name,
                                               TaskHandle::Body body) {
    // The body moves into the polish keeper, filed under the session ID, so the work belongs to
    // the keeper and not to the take or this host. endBackgroundPolish() names it by the same ID.
    polish_.startBackgroundPolish(sessionID, std::move(name), std::move(body));
}

void ControllerTakeHost::endBackgroundPolish(const Uuid& sessionID) {
    polish_.endBackgroundPolish(sessionID);
}

void ControllerTakeHost::observeCorrections(const Uuid& sessionID, InsertionReceipt receipt, std::string text,
                                            FocusedTargetRef target, std::vector<Uuid> appliedRuleIDs) {
    // Receipt, text, target and rule IDs are moved, leaving the observation with its own copies
    // that stay valid after the take that wrote the text has ended.
    polish_.startCorrectionObservation(sessionID, std::move(receipt), std::move(text), std::move(target),
                                       std::move(appliedRuleIDs));
}

void ControllerTakeHost::setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) {
    polish_.setVoiceEditReceipt(std::move(receipt));
}

} // namespace tolvane
