#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "base/async/Resolution.h"
#include "base/async/Sleep.h"
#include "base/async/TaskHandle.h"
#include "context/FocusedTarget.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeActivity.h"
#include "dictation/TakeEnding.h"
#include "dictation/TakeFinishing.h"
#include "dictation/TakeLife.h"
#include "dictation/TakeOnDisk.h"
#include "dictation/TakePolish.h"
#include "dictation/TakeReach.h"
#include "dictation/TakeRecord.h"
#include "dictation/TakeRecording.h"
#include "model/CapturedAudio.h"
#include "model/CleanupLevel.h"
#include "model/CleanupProvider.h"
#include "model/CleanupRequest.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
#include "model/DictationState.h"
#include "model/DictionaryRule.h"
#include "model/LearnedCorrectionRule.h"
#include "model/ProviderTrace.h"
#include "model/SnippetRule.h"
#include "model/SpeechProvider.h"
#include "model/StageTimings.h"
#include "speech/StreamingProviderSession.h"

namespace tolvane {

class DatabaseError;
class KeychainError;
class LocalStore;
class TakeField;
class TakeHistoryPort;
class TakePolishPort;
class TakeLivePort;
struct TakeRowPorts;
struct CleanupLedger;
struct CleanupRepairResolution;
struct DictationOutcomeNote;
struct EncodedDictation;

// What a step of a take's road shows to reach the take's record: only the steps can make one, so
// the controller and the screens know a take by its public face alone.
class TakeStepKey {
    TakeStepKey() = default;
    friend class TakeEnding;
    friend class TakeFinishing;
    friend class TakeKeeping;
    friend class TakeLanding;
    friend class TakeRecording;
    friend class TakePolish;
    friend class TakeVoiceEdit;
};

// One take, from key down to its History row: its recording, its engine turn, its text's
// landing and its row. Shared by reference between the controller and the steps that outlive a
// wait, so a step that resumes late still writes to the take it started with; whether it is
// still the live take is the controller's `isCurrentSession`. Once released and off the
// microphone a take may be handed over: it is then finishing beside the next one, kept by the
// controller in the order said until its text and row are done. Main thread only.
//
// Its life, every move of which is a row of TakeLife's table:
//   pressed --the privacy check lets it record--> approved --arming builds its record--> recording
//   recording --released, its recording off the microphone--> stopped
//   stopped --a press hands it over--> finishing (beside the next take, in the order said)
//   recording | stopped | finishing --its text and row done--> landed --its capture let go-->
//     closingEngine
//   approved | recording | stopped | finishing --a sleep, a quit, a failure beside the next-->
//     keptForRecovery
//   pressed | approved | recording | stopped --a cancel, a discard, a chord with nothing said-->
//     cancelled
//   pressed | approved | recording | stopped --a failure--> failed
// Noted on the way, its state kept: once landed, its recording's stop, a hand-over (a press while
// its engine closes) and a repeated landing; once kept for recovery, cancelled or failed, any
// late step but a hand-over. Nothing else moves it: a landed take is never cancelled, failed or
// kept for recovery, and a kept one never cancelled or failed.
// Its record (TakeRecord.h) is its own: the controller asks it questions and tells it what
// happened by the commands below, never reading or writing it. Key down's and arming's waits
// (secure input, the privacy check, the microphone, the target) are its starter's steps
// (TakeStarter), which tell the take what they learn through `recording()` and hand
// it what arming gathered to build its record from. From there on its road is a few steps, each
// a small value holding the ports it uses (TakeReach.h) and no others: its engine's connection
// (TakeRecording), its finish from the release to the final transcript (TakeFinishing), its text's
// way into the field and its row (TakeLanding, with its polish, TakePolish and TakeVoiceEdit, and
// its first row's keeping, TakeKeeping), and its ends (`ends()`, TakeEnding). The steps reach its
// record with a key only they can make (TakeStepKey).
class Take : public std::enable_shared_from_this<Take>, private TakeRecord {
public:
    // Key down: a take of its own id, pressed, nothing of its record known yet.
    Take();

    const Uuid& sessionID() const { return request.sessionID; }

    // ---- What the pill shows of it ----
    const TakeDisplay& display() const { return display_; }
    // Shows `value` as its `what`; whether that changed anything, for the screens to be told.
    template <class T, class U> bool show(T TakeDisplay::*what, U&& value) {
        if (display_.*what == value)
            return false;
        display_.*what = std::forward<U>(value);
        return true;
    }

    // ---- Its life (TakeLife): the only way its state changes ----
    // What happened to it, as the controller tells it. Each answers whether the take took it;
    // a refusal changes nothing and is logged with the take and the event.
    // Escape, a discard or a chord with nothing said: refused once its text has landed.
    bool cancel() { return advance(TakeEvent::cancel); }
    // It failed while live: refused once its text has landed.
    bool fail() { return advance(TakeEvent::fail); }
    // A sleep, a quit or a failure beside the next take: its recording is kept for recovery.
    bool keepForRecovery() { return advance(TakeEvent::keepForRecovery); }
    // A press lets it finish beside the next take.
    bool handOver() { return advance(TakeEvent::handOver); }
    TakeState state() const { return life_.state(); }
    // What its steps are doing now, as they last reported it.
    TakeActivity activity() const { return activity_; }
    // The fallback engine being tried, by its display name, while its activity is `fallback`.
    const std::string& fallbackEngineName() const { return fallbackEngineName_; }
    // The privacy check let it record: from here its id is the controller's `currentSessionID`.
    bool identified() const { return life_.approved(); }
    // Arming built the record: from here it is the controller's `activeSession`.
    bool armed() const { return life_.armed(); }
    // Released and its recording taken off the microphone: from here a press may hand the take
    // over to finish beside the next one.
    bool captureStopped() const { return life_.captureStopped(); }
    // Finishing as it should with its recording off the microphone: a press hands it over now.
    bool readyToHandOver() const { return finishesNormally() && captureStopped(); }
    // Finishing as it should, its recording still coming off the microphone: a press waits for
    // that before it hands the take over.
    bool handOverAwaitsCaptureStop() const { return finishesNormally() && !captureStopped(); }
    // Handed over: no longer the controller's live take, finishing beside the next one.
    bool handedOver() const { return life_.handedOver(); }
    // Its end has begun (landed, kept for recovery, cancelled or failed): no step starts anew.
    bool terminating() const { return life_.terminating(); }
    // Being cancelled, discarded or failed: nothing may finish it any more.
    bool ending() const { return life_.ending(); }
    // Its text and row are done and its capture let go: only its engine is being closed.
    bool closingEngine() const { return life_.closingEngine(); }

    // Ends once its finalization has ended, however it ended: a local engine is free then.
    QCoro::Task<void> finalizationEnded(std::stop_token token) const;
    // Ends once its text has landed, failed or been left on the clipboard, or once the take
    // ended without writing one: a later take's text may go in then.
    QCoro::Task<void> insertionEnded(std::stop_token token) const;
    bool insertionOwed() const { return !insertionTurn.isResolved(); }
    // Sleep or quit: waits a moment for its text on its way into the field, if one is, so its row
    // says where the text went, and writes none after it. Held by `take`, not by a caller that
    // may be gone meanwhile.
    QCoro::Task<void> awaitLanding(std::shared_ptr<SleepSource> sleeps);
    // Sleep, quit, sign-out or the controller's end: its finalization stops where it is.
    void stopFinalization() const;
    // Cancelled, discarded or failed while live: every task of its life stops.
    void stopTasks() const;
    // Released and finishing as it should: its finalization runs, and nothing (a cancel, a
    // failure, a voice edit, a chord) keeps it from writing its text as a dictation.
    bool finishesNormally() const;
    // Its key went up (before arming was done or after), or its finish began.
    bool keyReleased() const { return releaseInstant || pendingReleaseInstant || finalization; }
    // Released, or its end begun: a press no longer belongs to it.
    bool released() const { return keyReleased() || terminating(); }
    // What its target's privacy check decided of its recording.
    const CapturePrivacyState& privacy() const { return privacy_; }
    // Its cleanup calls' (input, output) tokens so far; none when no call reported any.
    std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupTokens() const {
        return cleanupUsage;
    }
    // Arming runs and has not built its record yet: it may be about to.
    bool armingUnderWay() const { return armingTask.has_value() && !armed(); }
    // The recording it holds in memory, for a sleep or a quit that finds the microphone let go.
    const std::optional<CapturedAudioSession>& recordingHeld() const { return audio; }

    // ---- Its key down and arming (TakeRecording.h) ----
    // What key down and arming note on it, and its engine's connection.
    TakeRecording recording() { return TakeRecording(*this); }
    // Ends once arming has ended, however it ended, or at once when it has none running.
    QCoro::Task<void> armingEnded(std::stop_token token) const;
    // What arming gathered, once the privacy check let it record, for the take's record.
    using ArmedRecord = TakeArmedRecord;
    // Arming is done and its engine's `connection` runs: a release that came meanwhile ends it now.
    void armingDone(TaskHandle connection, TakeFinishing finishing);
    // Its key went up at `at`: what the pill and the engine showed then is kept, and its
    // finalization starts by `finishing` once its recording is ready for it. A second release
    // changes nothing.
    void release(ContinuousInstant at, TakeFinishing finishing);

    // ---- Its ends (TakeEnding.h) ----
    // How it ends, as its steps or the controller tell it.
    TakeEnding ends() { return TakeEnding(*this); }

    // What a take the database refused says of its row, and the paused History of itself.
    static constexpr std::string_view heldRowSentence = TakeRecord::heldRowSentence;

    // ---- Its outcome line (DictationOutcomeLog.cpp) ----
    // What its outcome line says of it: how it ended, unless something outside it ended it
    // (`shown`: the state the pill shows meanwhile), its operation, lengths and latencies, and the
    // engines that served it.
    DictationOutcomeNote outcomeNote(DictationState::Case shown, ContinuousInstant now) const;
    // Finishing beside the next one, it has ended (`now`): its outcome line is written.
    void logFinishingOutcome(ContinuousInstant now) const;

    // ---- What its steps tell it ----
    // Its step is now doing `activity`; the pill follows through `live`. False when the pill no
    // longer shows this take at work (it ended, or something else took the pill): the step stops.
    bool report(TakeLivePort& live, TakeActivity activity);

    // Offers `text` as its Ultra polish, as its finished background polish does.
    void offerUltraPolish(TakePolishPort& polishes, std::string text) {
        polish().offerUltraPolish(polishes, std::move(text));
    }

    // ---- What its steps reach of it ----
    // Its record, for the step that shows the key.
    TakeRecord& record(TakeStepKey /*step*/) { return *this; }
    const TakeRecord& record(TakeStepKey /*step*/) const { return *this; }
    // Its polish road, bound to it, for the step that hands it on.
    TakePolish& polish(TakeStepKey /*step*/) { return polish(); }

private:
    // Its polish road (TakePolish.h), bound to it: only its own steps start one.
    TakePolish& polish() {
        polish_.take_ = this;
        return polish_;
    }

    // Tests that plant a state no road of the program reaches from outside.
    friend struct TakeTestAccess;

    TakePolish polish_;
};

} // namespace tolvane
