#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dictation/TakeHost.h"

namespace tolvane {

class AudioCaptureService;
class CleanupProviderSource;
class DictationPreferences;
class LatencyRecorder;
class LocalStore;
class PolishKeeper;
class RecoveryKeeper;
class TakeNotices;
class TakeOrder;
class TextInsertionService;

// What the host reaches of the controller itself: where the live take stands with it (the
// take's own TakeLivePort), and the few things of its own a take asks of it.
class TakeHostOwner : public TakeLivePort {
public:
    using CleanupUsage = std::optional<std::pair<std::optional<int>, std::optional<int>>>;
    // The pill names the engine the live take now uses.
    virtual void showSpeechModel(const std::string& modelID) = 0;
    virtual void showLastResult(const DictationResult& row) = 0;
    virtual void notifyHistoryChanged() const = 0;
    // A press that waited for the last take's recording to come off the microphone begins,
    // if one waits.
    virtual void beginPressAwaitingStop() = 0;
    // The live take's polish tokens stand in when `cleanupUsage` is none.
    virtual void reportUsage(const DictationResult& record, CleanupUsage cleanupUsage) = 0;
};

// The program as its takes see it: each call is one thing a take's own step asks of the program
// that runs it, answered by the part of the controller that does it (its notices, its recovery
// keeping, what outlives a polish, the order of finishing takes, the services), and nothing of a
// take's own is kept here. The controller lends it to the steps weakly and lets it go first.
class ControllerTakeHost final : public TakeHost {
public:
    struct Parts {
        std::shared_ptr<AudioCaptureService> audioCapture;
        std::shared_ptr<TextInsertionService> insertion;
        std::shared_ptr<ContinuousClockSource> clock;
        std::shared_ptr<SleepSource> sleeps;
        std::shared_ptr<WallClockSource> wallClock;
        std::shared_ptr<DictationPreferences> preferences;
        std::shared_ptr<SpeechProviderSource> speechFactory;
        std::shared_ptr<CleanupProviderSource> cleanupFactory;
        std::shared_ptr<LocalStore> store;
        LatencyRecorder* latency = nullptr;
    };

    ControllerTakeHost(const Parts& parts, TakeHostOwner& owner, TakeNotices& notices,
                       RecoveryKeeper& recovery, PolishKeeper& polish, TakeOrder& finishingTakes);

    const TakeTools& tools() const override { return tools_; }

    // ---- history ----
    void setLastResult(const DictationResult& row) override { owner_.showLastResult(row); }
    void notifyHistoryChanged() const override { owner_.notifyHistoryChanged(); }
    void updateHistoryPaused() override;
    EncodedDictation sealRow(const DictationResult& row) override;
    void insertSealedRow(const DictationResult& row, const EncodedDictation& sealed) override;
    void keepRowIfAbsent(DictationResult row) override;
    void recordDictationLatency(const DictationResult& record) override;
    void reportUsage(const DictationResult& record, TakeHostOwner::CleanupUsage cleanupUsage) override {
        owner_.reportUsage(record, std::move(cleanupUsage));
    }

    // ---- recovery ----
    bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) override;
    void holdRow(const DictationResult& row, const std::optional<CapturedAudioSession>& audio,
                 const std::string& modelID) override;
    void holdSealedRow(const DictationResult& row, const EncodedDictation& sealed,
                       const std::string& modelID) override;
    void startRecoveryRetryLoop() override;
    bool hasPendingRecoveryAudio() const override;
    bool holdsUnsavedRecording() const override;
    void retryPendingRecoveryAudio() override;

    // ---- notices ----
    void setLastNotice(std::optional<std::string> notice) override;
    std::optional<std::string> lastNotice() const override;
    void noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill) override;
    void noteFinishingTakeEnding(const std::string& sentence, bool textInField) override;
    void showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                    ClipboardAdvice advice) override;
    void showSpeechModel(const std::string& modelID) override { owner_.showSpeechModel(modelID); }
    void noteHistoryDamaged(const std::string& refusal, bool textInField) override;
    void noteWhereTakesWait(const TakeWait& wait) override;

    // ---- insertion ----
    QCoro::Task<void> turnToWrite(std::shared_ptr<Take> take) override;
    QCoro::Task<void> earlierFinalizationsEnded(const Take& take, std::stop_token token) override;
    bool earlierInsertionOwed(const Take& take) const override;
    void releaseInsertionReceipt(const Uuid& sessionID) override;
    void letFinishingTakeGo(const Uuid& sessionID) override;
    void startPressAwaitingStop() override { owner_.beginPressAwaitingStop(); }

    // ---- the live take ----
    bool isCurrentSession(const Take& take) const override { return owner_.isCurrentSession(take); }
    bool ownsTake(const Take& take) const override { return owner_.ownsTake(take); }
    std::optional<Uuid> currentSessionID() const override { return owner_.currentSessionID(); }
    bool takeActivityChanged(const Take& take) override { return owner_.takeActivityChanged(take); }
    void tearDownLiveTake(const Uuid& sessionID) override { owner_.tearDownLiveTake(sessionID); }
    void liveTakeLanded(const Uuid& sessionID) override { owner_.liveTakeLanded(sessionID); }
    QCoro::Task<void> showFailureThenTearDown(std::string message, Uuid sessionID) override {
        return owner_.showFailureThenTearDown(std::move(message), sessionID);
    }
    QCoro::Task<void> failLiveTake(std::exception_ptr error, Uuid sessionID) override {
        return owner_.failLiveTake(std::move(error), sessionID);
    }

    // ---- polish road ----
    std::shared_ptr<CleanupProvider> cleanupProvider(const std::string& model) override;
    void recordCleanupReject(RejectCategory category) override;
    std::optional<bool> replaceRecordIfUnchanged(const DictationResult& record,
                                                 const std::string& expectedFinalText) override;
    void recordRuleApplications(const std::vector<Uuid>& ruleIDs) override;
    void recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) override;
    void offerUltraPolish(const Uuid& sessionID, std::string text) override;
    void startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body) override;
    void endBackgroundPolish(const Uuid& sessionID) override;
    void observeCorrections(const Uuid& sessionID, InsertionReceipt receipt, std::string text,
                            FocusedTargetRef target, std::vector<Uuid> appliedRuleIDs) override;
    void setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) override;

private:
    const std::shared_ptr<TextInsertionService> insertion_;
    const std::shared_ptr<CleanupProviderSource> cleanupFactory_;
    const std::shared_ptr<LocalStore> store_;
    LatencyRecorder* const latency_;
    TakeHostOwner& owner_;
    TakeNotices& notices_;
    RecoveryKeeper& recovery_;
    PolishKeeper& polish_;
    TakeOrder& finishingTakes_;
    const TakeTools tools_;
};

} // namespace tolvane
