#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Uuid.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/FocusedTarget.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeWait.h"
#include "model/CapturedAudio.h"
#include "model/CleanupLevel.h"
#include "model/DictationResult.h"
#include "model/DictationState.h"
#include "model/RejectCategory.h"

namespace tolvane {

class Take;
class ContinuousClockSource;
struct EncodedDictation;
class SpeechProviderSource;
class TakeSettings;
class WallClockSource;

// The narrow services a take reaches of the program that runs it, one for each thing it does
// beyond itself. Main thread only; a step holds the ones it uses weakly (TakeReach.h), so a step
// that resumes after the program has gone finds nothing to tell and stops.

// History, and the rows it keeps of a take.
class TakeHistoryPort {
public:
    virtual ~TakeHistoryPort() = default;
    virtual void setLastResult(const DictationResult& row) = 0;
    virtual void notifyHistoryChanged() const = 0;
    // Follows the rows the database refused: History is paused while any waits.
    virtual void updateHistoryPaused() = 0;
    // Seals `row`'s texts for the database; throws KeychainError while its key is not at hand.
    virtual EncodedDictation sealRow(const DictationResult& row) = 0;
    // Writes `row`, sealed as `sealed`; throws DatabaseError when the database refuses it.
    virtual void insertSealedRow(const DictationResult& row, const EncodedDictation& sealed) = 0;
    // Writes `row` off the event loop unless a row of its id is there already, and only while
    // every key is at hand (a worker must never wait on the keyring); a refusal is dropped.
    virtual void keepRowIfAbsent(DictationResult row) = 0;
    virtual void recordDictationLatency(const DictationResult& record) = 0;
    virtual void
    reportUsage(const DictationResult& record,
                std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupUsage) = 0;
};

// Recordings and rows kept for recovery while the store cannot take them yet.
class TakeRecoveryPort {
public:
    virtual ~TakeRecoveryPort() = default;
    // True when sealed into the store; false when the audio is held in memory for retries.
    virtual bool saveRecoveryAudio(const CapturedAudioSession& audio, const std::string& modelID) = 0;
    // Holds a row the store refused, with the audio of its take, until a retry writes it.
    virtual void holdRow(const DictationResult& row, const std::optional<CapturedAudioSession>& audio,
                         const std::string& modelID) = 0;
    // Holds a row the database refused, its texts only in `sealed`, until a retry writes it.
    virtual void holdSealedRow(const DictationResult& row, const EncodedDictation& sealed,
                               const std::string& modelID) = 0;
    virtual void startRecoveryRetryLoop() = 0;
    virtual bool hasPendingRecoveryAudio() const = 0;
    virtual bool holdsUnsavedRecording() const = 0;
    virtual void retryPendingRecoveryAudio() = 0;
};

// What the user is told of a take.
class TakeNoticePort {
public:
    virtual ~TakeNoticePort() = default;
    virtual void setLastNotice(std::optional<std::string> notice) = 0;
    virtual std::optional<std::string> lastNotice() const = 0;
    // Sets the notice and says it in the pill (`inPill` where it differs).
    virtual void noteTakeEnding(const std::string& sentence, bool textInField,
                                const std::string& inPill = {}) = 0;
    // Tells how a take finishing beside the next one ended: in the pill when no take is live,
    // else in the menu only, the live one keeping the pill.
    virtual void noteFinishingTakeEnding(const std::string& sentence, bool textInField) = 0;
    // The notice of a text that did not reach the field as typed text; none otherwise.
    virtual void showInsertionOutcomeNotice(InsertionOutcome outcome, bool besideLiveTake,
                                            ClipboardAdvice advice) = 0;
    // The pill names the engine the live take now uses.
    virtual void showSpeechModel(const std::string& modelID) = 0;
    // The database refused a take's row as damaged (`refusal`, what it said): the first time in
    // a session the user is told how to mend it, later takes only that History did not keep them.
    virtual void noteHistoryDamaged(const std::string& refusal, bool textInField) = 0;
    // Where takes wait, where that is worth the user's knowing (TakeWait.h): the pill says it once
    // a run for each kind, the dashboard while it lasts.
    virtual void noteWhereTakesWait(const TakeWait& wait) = 0;
};

// Its text's way into the field, after the takes said before it.
class TakeInsertionPort {
public:
    virtual ~TakeInsertionPort() = default;
    // Ends at `take`'s turn to write, once every take said before it has written its text or
    // never will; CancellationError when `take` ended meanwhile. The wait holds those takes,
    // never the program.
    virtual QCoro::Task<void> turnToWrite(std::shared_ptr<Take> take) = 0;
    // Ends once the finalizations of the takes said before `take` have ended: an engine that
    // serves one take at a time is free then.
    virtual QCoro::Task<void> earlierFinalizationsEnded(const Take& take, std::stop_token token) = 0;
    // Whether a take said before `take` has yet to write its text.
    virtual bool earlierInsertionOwed(const Take& take) const = 0;
    // Nothing more is read or changed in the field through the take's insertion receipt.
    virtual void releaseInsertionReceipt(const Uuid& sessionID) = 0;
    // The take has ended: it leaves the order of finishing takes.
    virtual void letFinishingTakeGo(const Uuid& sessionID) = 0;
    // Its recording is off the microphone: a press that waited for that begins.
    virtual void startPressAwaitingStop() = 0;
};

// Where the take stands with the program: whether it is still the live one, and what the pill
// makes of what it is doing.
class TakeLivePort {
public:
    virtual ~TakeLivePort() = default;
    virtual bool isCurrentSession(const Take& take) const = 0;
    // The live take, or one handed over that is still finishing.
    virtual bool ownsTake(const Take& take) const = 0;
    virtual std::optional<Uuid> currentSessionID() const = 0;
    // `take` reports a new `Take::activity`: the pill is made anew from it while the take is the
    // live one. False when the pill no longer shows the take at work.
    virtual bool takeActivityChanged(const Take& take) = 0;
    // The live take `sessionID` has ended: the controller lets go of it and is idle again at
    // once; another take live by now keeps it.
    virtual void tearDownLiveTake(const Uuid& sessionID) = 0;
    // The live take `sessionID` has landed and let go of its capture and engine: the controller is
    // free for the next press, unless another take is live by now.
    virtual void liveTakeLanded(const Uuid& sessionID) = 0;
    // The live take `sessionID` failed: the pill shows `message` a moment (none when a press
    // waits), then the take is torn down.
    virtual QCoro::Task<void> showFailureThenTearDown(std::string message, Uuid sessionID) = 0;
    // The live take `sessionID` failed while it may still be recording: the microphone stops and
    // what it heard is kept for recovery or discarded, then the failure shows.
    virtual QCoro::Task<void> failLiveTake(std::exception_ptr error, Uuid sessionID) = 0;
};

// What a take's row reaches on its way into History: the database and History's display, the
// rows and recordings held for a retry, and the notice that tells where the words went. A step
// that writes a row takes these three of its host, and nothing else of it.
struct TakeRowPorts {
    // From the host, or from ports a step holds: implicit, as either is handed on as these three.
    template <class Ports>
    TakeRowPorts(Ports& ports)
        requires std::convertible_to<Ports&, TakeHistoryPort&> && std::convertible_to<Ports&, TakeRecoveryPort&> &&
                     std::convertible_to<Ports&, TakeNoticePort&>
        : history(ports), recovery(ports), notice(ports) {}

    TakeHistoryPort& history;
    TakeRecoveryPort& recovery;
    TakeNoticePort& notice;
};

// ---- polish road ----
class CleanupProvider;
struct PolishRefusal;

// What a take's polish takes from the program, and what it leaves there that outlives the take:
// the refusal and the Ultra offer on display, its background polish (one per take, ended with
// the program), the watch on the user's corrections and the voice edit's undo.
class TakePolishPort {
public:
    virtual ~TakePolishPort() = default;
    // The cleanup engine for `model`; throws when there is none.
    virtual std::shared_ptr<CleanupProvider> cleanupProvider(const std::string& model) = 0;
    virtual void recordCleanupReject(RejectCategory category) = 0;
    // Stores a revision of a recorded row: whether it was replaced (not when its final text
    // changed meanwhile); none when encoding or the write failed.
    virtual std::optional<bool> replaceRecordIfUnchanged(const DictationResult& record,
                                                         const std::string& expectedFinalText) = 0;
    // Counts the learned rules applied to a take; a count the store cannot take is lost quietly.
    virtual void recordRuleApplications(const std::vector<Uuid>& ruleIDs) = 0;
    // The validator refused a polish: shown once the live take ends (`whenTakeEnds`), else at once.
    virtual void recordPolishRefusal(const PolishRefusal& refusal, bool whenTakeEnds) = 0;
    // Offers `text` for a while in place of the take's text; a newer offer replaces it.
    virtual void offerUltraPolish(const Uuid& sessionID, std::string text) = 0;
    // Starts a take's background polish in place of any it had running; the program stops it when
    // its background work ends.
    virtual void startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body) = 0;
    virtual void endBackgroundPolish(const Uuid& sessionID) = 0;
    // Watches a take's inserted `text` for the user's corrections, in place of any earlier watch.
    virtual void observeCorrections(const Uuid& sessionID, InsertionReceipt receipt, std::string text,
                                    FocusedTargetRef target, std::vector<Uuid> appliedRuleIDs) = 0;
    // What the last voice edit's undo needs; none: there is nothing to undo.
    virtual void setVoiceEditReceipt(std::optional<SelectionEditReceipt> receipt) = 0;
};
// ---- end polish road ----

// What a take does with the microphone once it no longer records: held across a wait, it holds
// the capture and never the program.
class TakeMicrophone {
public:
    virtual ~TakeMicrophone() = default;
    // Takes the recording off the microphone; none when no capture was running.
    virtual QCoro::Task<std::optional<CapturedAudioSession>> stopCapture() = 0;
    // Lets go of the capture and whatever it still held.
    virtual QCoro::Task<void> discardCapture() = 0;
};

// What a take does in the focused field: writing its text, and afterwards replacing it where it
// can still be checked untouched. Held across a wait, it holds the insertion and never the
// program.
class TakeField {
public:
    virtual ~TakeField() = default;
    // Writes `text` after the takes said before it (the caller waits its turn); with an `anchor`,
    // where the caret stood then.
    virtual QCoro::Task<InsertionResult> insert(std::string text, Uuid sessionID, bool expectsSwap,
                                                FocusedTargetRef target,
                                                std::optional<InsertionAnchor> anchor = std::nullopt) = 0;
    // Where the caret stands in `target` now, for a text written later.
    virtual QCoro::Task<std::optional<InsertionAnchor>> anchorAt(FocusedTargetRef target) = 0;
    // Whether a text written into `target` can later be checked untouched before it is replaced.
    virtual QCoro::Task<bool> canVerifyReplacement(FocusedTargetRef target) = 0;
    // Keeps the take's receipt usable for `milliseconds` more, for a final that replaces its text.
    virtual void extendReceipt(Uuid sessionID, double milliseconds) = 0;
    virtual QCoro::Task<DeferredSwapResult> swapInsertedText(Uuid sessionID, std::string text, CleanupLevel level,
                                                             DeferredSwapPurpose purpose, bool isEnabled) = 0;
    // A voice edit: `snapshot`'s selection becomes `replacement`.
    virtual QCoro::Task<SelectionEditResult> replaceSelection(SelectedTextSnapshot snapshot,
                                                              std::string replacement) = 0;
};

// The program's own tools a take's steps use as they are: its microphone and field, the
// preferences it reads, its clocks and the speech engines. Each holds the facility itself, never
// the program, so a step may keep one across a wait.
struct TakeTools {
    std::shared_ptr<TakeMicrophone> audioCapture;
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<SleepSource> sleeps;
    std::shared_ptr<TakeField> insertion;
    std::shared_ptr<const TakeSettings> preferences;
    std::shared_ptr<SpeechProviderSource> speechEngines;
    std::shared_ptr<WallClockSource> wallClock;
};

// The program's own tools, as a port: a step that writes, records or waits takes them here.
class TakeToolsPort {
public:
    virtual ~TakeToolsPort() = default;
    virtual const TakeTools& tools() const = 0;
};

// The text a user reads for any error; a cancellation gives "".
std::string takeErrorText(const std::exception_ptr& error);
// Why `engineName` failed, as a clause that begins with its name.
std::string takeFallbackCause(const std::string& engineName, const std::exception_ptr& failure,
                              bool connecting);

} // namespace tolvane
