#pragma once

#include <memory>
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
    // The History row of a take that ended without finishing, beside its saved recording.
    virtual void writeInterruptionRow(const ActiveSession& take, RecoverabilityState recoverability) = 0;
    // The take has ended: it leaves the order of finishing takes.
    virtual void letFinishingTakeGo(const Uuid& sessionID) = 0;
    virtual std::shared_ptr<SleepSource> sleeps() const = 0;
    // The takes said before `take` that are still finishing, in order: it writes after them.
    virtual std::vector<std::shared_ptr<ActiveSession>> takesBefore(const ActiveSession& take) const = 0;
    virtual std::shared_ptr<TextInsertionService> insertion() const = 0;
    virtual std::shared_ptr<ContinuousClockSource> clock() const = 0;
    virtual std::shared_ptr<LocalStore> store() const = 0;
};

} // namespace tolvane
