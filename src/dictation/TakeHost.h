#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "model/CapturedAudio.h"
#include "model/DictationResult.h"

namespace tolvane {

class ActiveSession;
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
    virtual void noteTakeEnding(const std::string& sentence, bool textInField, const std::string& inPill = {}) = 0;
};

} // namespace tolvane
