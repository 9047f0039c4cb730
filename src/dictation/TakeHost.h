#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <stop_token>
#include <utility>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/Cancellation.h"
#include "base/async/Sleep.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"
#include "model/DictationState.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"

namespace tolvane {

class ActiveSession;
class AudioCaptureService;
class ContinuousClockSource;
class LocalStore;
class RecoveryAudioQueue;
class TextInsertionService;

// What a take reaches of the program that runs it once its own steps carry it: the pill and the
// menu, the outcome log, the recovery queue, History, the insertion service and the order of
// finishing takes. The controller implements it; a take holds it weakly, so a step that resumes
// after the controller has gone finds nothing to tell and stops. Main thread only.
class TakeHost {
public:
    virtual ~TakeHost() = default;

    // Tells how a take finishing beside the next one ended: in the pill when no take is live,
    // else in the menu only, the live one keeping the pill.
    virtual void noteFinishingTakeEnding(const std::string& sentence, bool textInField) = 0;
    // The outcome line of a finishing take, once it ends.
    virtual void logFinishingTakeOutcome(const ActiveSession& take) const = 0;
    // Nothing more is read or changed in the field through the take's insertion receipt.
    virtual void releaseInsertionReceipt(const Uuid& sessionID) = 0;
    // True when sealed into the store; false when the audio is held in memory for retries.
    virtual bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) = 0;
    // The take has ended: it leaves the order of finishing takes.
    virtual void letFinishingTakeGo(const Uuid& sessionID) = 0;
    virtual std::shared_ptr<SleepSource> sleeps() const = 0;
    // The takes said before `take` that are still finishing, in order: it writes after them.
    virtual std::vector<std::shared_ptr<ActiveSession>> takesBefore(const ActiveSession& take) const = 0;
    virtual std::shared_ptr<TextInsertionService> insertion() const = 0;
    virtual std::shared_ptr<ContinuousClockSource> clock() const = 0;
    virtual std::shared_ptr<LocalStore> store() const = 0;

    // ---- History and the rows that wait for it ----
    // Where recordings and rows the store cannot take yet wait in memory.
    virtual RecoveryAudioQueue& recoveryAudioQueue() = 0;
    virtual void startRecoveryRetryLoop() = 0;
    virtual bool hasPendingRecoveryAudio() const = 0;
    virtual bool holdsUnsavedRecording() const = 0;
    virtual void retryPendingRecoveryAudio() = 0;
    // Follows the rows the database refused: History is paused while any waits.
    virtual void updateHistoryPaused() = 0;
    // Whether the user has been told in this session what a damaged database asks of them;
    // from this call on it counts as told.
    virtual bool damageToldBefore() = 0;
    virtual void setLastResult(const DictationResult& row) = 0;
    virtual void notifyHistoryChanged() const = 0;

    // ---- What the user is told ----
    virtual void setLastNotice(std::optional<std::string> notice) = 0;
    // Sets the notice and says it in the pill (`inPill` where it differs).
    virtual void noteTakeEnding(const std::string& sentence, bool textInField,
                                const std::string& inPill = {}) = 0;
    virtual std::optional<std::string> lastNotice() const = 0;
    // The notice of a text that did not reach the field as typed text; none otherwise.
    virtual void showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                            ClipboardAdvice advice) = 0;

    // ---- The live take and the state shown ----
    virtual bool isCurrentSession(const ActiveSession& take) const = 0;
    // The live take, or one handed over that is still finishing.
    virtual bool ownsTake(const ActiveSession& take) const = 0;
    virtual std::optional<Uuid> currentSessionID() const = 0;
    virtual DictationState::Case stateKind() const = 0;
    // Throws the state machine's StateTransitionError on a move it refuses.
    virtual void transition(const DictationState& to) = 0;
    // The take ended without reaching inserting: the controller is idle again.
    virtual void returnToIdle() = 0;

    // ---- What its finish reaches of the program ----
    virtual std::shared_ptr<AudioCaptureService> audioCapture() const = 0;
    // Whether a take said before `take` has yet to write its text.
    virtual bool earlierInsertionOwed(const ActiveSession& take) const = 0;
    // A press that waited for the live take's recording to come off the microphone begins.
    virtual void startPressAwaitingStop() = 0;
    virtual bool deferredPolishEnabled() const = 0;
    // Why `engineName` failed, as a clause that begins with its name.
    virtual std::string fallbackCause(const std::string& engineName, const std::exception_ptr& failure,
                                      bool connecting) const = 0;
    // The text a user reads for any error; a cancellation gives "".
    virtual std::string errorText(const std::exception_ptr& error) const = 0;

    // ---- The steps that are still the controller's ----
    virtual QCoro::Task<void> connectFallbackProvider(std::shared_ptr<ActiveSession> take,
                                                      std::exception_ptr error, std::string cause,
                                                      std::set<std::string> excluded,
                                                      std::stop_token token) = 0;
    virtual QCoro::Task<void> voiceEdit(std::string transcript, SelectedTextSnapshot selection,
                                        std::vector<DictionaryRule> dictionaryRules,
                                        std::shared_ptr<ActiveSession> take, std::stop_token token) = 0;
    virtual QCoro::Task<void> handleSessionFailure(std::shared_ptr<ActiveSession> take,
                                                   std::exception_ptr error) = 0;
    virtual QCoro::Task<void> runPolishThenInsert(
        std::string finalTranscript, std::string faithfulText, std::optional<CapturedAudioSession> audio,
        std::vector<DictionaryRule> dictionaryRules, std::vector<LearnedCorrectionRule> appliedLearnedRules,
        std::vector<Uuid> appliedRuleIDs, std::shared_ptr<ActiveSession> take, std::stop_token token) = 0;
    // Its text and row are done: the take lets go of its capture and engine and leaves.
    virtual QCoro::Task<void> finishSession(Uuid sessionID) = 0;
    virtual QCoro::Task<void> stopTake(Uuid sessionID, std::shared_ptr<ActiveSession> take) = 0;
    virtual QCoro::Task<void> tearDownSession(Uuid sessionID) = 0;
    // The rules-first text is in: its polish runs in the background and may replace it.
    virtual void startPostprocessing(std::shared_ptr<ActiveSession> take, std::string faithfulText,
                                     std::string finalTranscript, DictationResult record,
                                     std::vector<DictionaryRule> dictionaryRules,
                                     std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                     std::vector<Uuid> appliedRuleIDs) = 0;
    virtual void recordDictationLatency(const DictationResult& record) = 0;
    virtual void
    reportUsage(const DictationResult& record,
                std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupUsage) = 0;
};

// The host, for a step that cannot go on without it: gone, the step ends as cancelled. Kept for
// the step's synchronous part only, never across a wait.
inline std::shared_ptr<TakeHost> hostOrStop(const std::weak_ptr<TakeHost>& host) {
    std::shared_ptr<TakeHost> told = host.lock();
    if (!told)
        throw CancellationError();
    return told;
}

} // namespace tolvane
