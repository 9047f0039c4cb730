// The controller as its takes see it: each call is one thing a take's own step asks of the
// program that runs it, and nothing of a take's own is kept here.
#include "dictation/DictationController.h"

#include <utility>

namespace tolvane {

class DictationController::Host final : public TakeHost {
public:
    explicit Host(DictationController& controller) : controller_(controller) {}

    void noteFinishingTakeEnding(const std::string& sentence, bool textInField) override {
        controller_.noteFinishingTakeEnding(sentence, textInField);
    }
    void logFinishingTakeOutcome(const ActiveSession& take) const override {
        controller_.logSessionOutcome(&take);
    }
    void releaseInsertionReceipt(const Uuid& sessionID) override {
        controller_.releaseInsertionReceipt(sessionID);
    }
    bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) override {
        return controller_.saveRecoveryAudio(audio, modelID);
    }
    void letFinishingTakeGo(const Uuid& sessionID) override { controller_.finishingTakes_.drop(sessionID); }
    std::shared_ptr<SleepSource> sleeps() const override { return controller_.services_.sleeps; }
    std::vector<std::shared_ptr<ActiveSession>> takesBefore(const ActiveSession& take) const override {
        return controller_.finishingTakes_.before(take);
    }
    std::shared_ptr<TextInsertionService> insertion() const override {
        return controller_.services_.insertion;
    }
    std::shared_ptr<ContinuousClockSource> clock() const override { return controller_.services_.clock; }
    std::shared_ptr<LocalStore> store() const override { return controller_.services_.store; }

    RecoveryAudioQueue& recoveryAudioQueue() override { return controller_.recoveryAudioQueue(); }
    void startRecoveryRetryLoop() override { controller_.startRecoveryRetryLoop(); }
    bool hasPendingRecoveryAudio() const override { return controller_.hasPendingRecoveryAudio(); }
    bool holdsUnsavedRecording() const override { return controller_.holdsUnsavedRecording(); }
    void retryPendingRecoveryAudio() override { controller_.retryPendingRecoveryAudio(); }
    void updateHistoryPaused() override { controller_.updateHistoryPaused(); }
    bool damageToldBefore() override { return std::exchange(controller_.damageTold_, true); }
    void setLastResult(const DictationResult& row) override { controller_.setLastResult(row); }
    void notifyHistoryChanged() const override { controller_.notifyHistoryChanged(); }

    void setLastNotice(std::optional<std::string> notice) override { controller_.setLastNotice(std::move(notice)); }
    void noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill) override {
        controller_.noteTakeEnding(sentence, textInField, inPill);
    }

private:
    DictationController& controller_;
};

std::shared_ptr<TakeHost> DictationController::makeTakeHost(DictationController& controller) {
    return std::make_shared<Host>(controller);
}

} // namespace tolvane
