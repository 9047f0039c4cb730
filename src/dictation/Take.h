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
#include "dictation/TakeLife.h"
#include "dictation/TakeOnDisk.h"
#include "dictation/TakePolish.h"
#include "dictation/TakeReach.h"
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

// A rejected first polish pass waiting for its compact repair.
struct PendingCleanupRepair {
    CleanupResult firstResult;
    std::shared_ptr<CleanupProvider> provider;
    std::string deterministicSource;
    DictationRequest request;
    std::vector<LearnedCorrectionRule> protectedRules;
    std::string failedLock;
    double blockingFirstPassMilliseconds = 0;
};

// Whether the audio of the recording in progress may be kept when the dictation cannot end
// normally: a privacy refusal marks it for discarding.
struct CapturePrivacyState {
    enum class Disposition { unknown, approved, discard };
    std::optional<Uuid> sessionID;
    Disposition disposition = Disposition::unknown;

    bool isApproved(const std::optional<Uuid>& id) const {
        return id && sessionID == id && disposition == Disposition::approved;
    }
    bool requiresDiscard(const std::optional<Uuid>& id) const {
        return id && sessionID == id && disposition == Disposition::discard;
    }
};

// What the pill shows of a take while it is the live one: a snapshot for the screens.
struct TakeDisplay {
    std::optional<CleanupLevel> activeCleanupLevel;
    std::optional<std::string> activeSpeechModelID;
    std::string partialText;
    double elapsedSeconds = 0;
    double audioLevel = 0;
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
// Its fields are its own: the controller asks it questions and tells it what happened by the
// commands below, never reading or writing them. Key down's and arming's waits (secure input,
// the privacy check, the microphone, the target) are the controller's steps (KeyDown.cpp,
// Arming.cpp), which tell the take what they learn and hand it what arming gathered to build its
// record from (TakeArming.cpp); from there on (its engine's connection, its release, its
// landing, its failure, its letting go) the steps below are the take's own, by file, and reach
// the program only through the ports each is handed (TakeReach.h): the ones it uses, no others.
class Take : public std::enable_shared_from_this<Take> {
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
    // Its release is on its record: it came once armed, or arming has taken over one that came
    // before.
    bool releaseNoted() const { return releaseInstant.has_value(); }
    // Its key went up (before arming was done or after), or its finish began.
    bool keyReleased() const { return releaseInstant || pendingReleaseInstant || finalization; }
    // Released, or its end begun: a press no longer belongs to it.
    bool released() const { return keyReleased() || terminating(); }
    // Its finalization has started (and may still run).
    bool finalizationStarted() const { return finalization.has_value(); }
    // What its target's privacy check decided of its recording.
    const CapturePrivacyState& privacy() const { return privacy_; }
    // Its cleanup calls' (input, output) tokens so far; none when no call reported any.
    std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupTokens() const {
        return cleanupUsage;
    }
    // Arming was started and has not handed it its engine yet.
    bool armingStarted() const { return armingTask.has_value(); }
    // Arming runs and has not built its record yet: it may be about to.
    bool armingUnderWay() const { return armingStarted() && !armed(); }
    // The recording it holds in memory, for a sleep or a quit that finds the microphone let go.
    const std::optional<CapturedAudioSession>& recordingHeld() const { return audio; }

    // ---- Its key down and arming (TakeArming.cpp) ----
    // The privacy check let it record: it is identified, and nothing a frame noted for an earlier
    // attempt stands; key down's `timings` wait for arming.
    void approve(const StageTimings& timings);
    // Its target's privacy allows keeping its recording, or says to discard it.
    void notePrivacy(CapturePrivacyState::Disposition disposition);
    // Key down's timings so far, for arming to take over.
    void noteKeyDownTimings(const StageTimings& timings);
    // The microphone's start returned at `returned`: key down's `timings` with the latencies of a
    // first frame that came during the call, kept for arming and answered.
    StageTimings noteAudioStarted(ContinuousInstant returned, StageTimings timings);
    // Its first frame, captured at `capturedAt`: the latencies from the key (at `shortcutInstant`)
    // and from the microphone's start, unless an earlier frame wrote them.
    void noteFirstAudio(ContinuousInstant capturedAt, ContinuousInstant shortcutInstant);
    // Key down's tasks: the elapsed time shown, and arming while it still runs.
    void attachElapsedTimer(TaskHandle task);
    void attachArming(TaskHandle task);
    // Ends once arming has ended, however it ended, or at once when it has none running.
    QCoro::Task<void> armingEnded(std::stop_token token) const;
    // What arming gathered, once the privacy check let it record, for the take's record.
    struct ArmedRecord {
        DictationRequest request;
        FocusedTargetRef target;
        std::shared_ptr<StreamingProviderSession> pipeline;
        ContinuousInstant keyDownInstant{};
        std::shared_ptr<TakeOnDisk> onDisk;
        // A voice edit's selection; none for a dictation.
        std::optional<SelectedTextSnapshot> voiceEditSelection;
        // Key down's timings, unless the first audio has written the take's own meanwhile.
        StageTimings keyDownTimings;
        double targetMilliseconds = 0;
        double contextMilliseconds = 0;
        // The library's rules for its target, when the library could be read.
        bool hasRules = false;
        std::vector<DictionaryRule> dictionaryRules;
        std::vector<SnippetRule> snippets;
        std::vector<LearnedCorrectionRule> learnedRules;
    };
    // Builds its record from `record` and moves it to armed: from here it is the live take the
    // screens show and its engine may be connected.
    void arm(ArmedRecord record);
    // Armed: its partial transcripts are read into the pill.
    void attachPartials(TaskHandle task);
    // Arming is done and its engine's `connection` runs: a release that came meanwhile ends it now.
    void armingDone(TaskHandle connection, TakeFinishReach host);
    // Its key went up at `at` before its record was armed: arming ends it with that release.
    void noteReleaseBeforeArming(ContinuousInstant at);

    // ---- Its speech engine's connection (TakeConnection.cpp) ----
    // Armed: its chosen engine is attached to its recording, else a fallback engine; neither
    // serving, the take fails.
    QCoro::Task<void>
    connectSpeech(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                  std::stop_token token);
    // Its engine failed (`error`; `cause` says why as a clause that begins with its name): the
    // fallback engines not `excluded` are tried in order. The last one's failure is thrown.
    QCoro::Task<void>
    connectFallback(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                    std::exception_ptr error, std::string cause, std::set<std::string> excluded,
                    std::stop_token token);
    // The engine's partial `partial` came: the first one's latency is noted, and it is the one a
    // release finds.
    void notePartial(const SpeechPartial& partial);

    // ---- Its finish from the release to the final transcript (TakeEngineFinish.cpp) ----
    // Its key went up at `at`: what the pill and the engine showed then is kept, and its
    // finalization starts once its recording is ready for it. A second release changes nothing.
    void release(ContinuousInstant at, TakeFinishReach host);
    // Released with its recording ready: its finalization starts, unless it has or the take is
    // no longer the live one.
    void startFinalization(TakeFinishReach host);
    // Its finalization, ending in its failure's road when it fails.
    QCoro::Task<void> runFinalization(TakeFinishReach host, std::stop_token token);
    QCoro::Task<void> finalizeSession(TakeFinishReach host, std::stop_token token);
    QCoro::Task<std::string>
    finalizeTranscript(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                       std::stop_token token);
    // Its engine's finish, within the engine's own deadline (extended while it still works).
    QCoro::Task<std::string> raceFinish(std::shared_ptr<SleepSource> sleeps, std::string fallbackLabel);
    void ensureFinalizing(TakeReach<TakeLivePort> host, std::stop_token token);

    // ---- Its final text's road (TakeFinalText.cpp) ----
    // The rule pre-pass: (text, identifiers of the learned rules applied).
    static std::pair<std::string, std::vector<Uuid>>
    rulePrePass(std::string_view text, CleanupLevel level, const std::vector<DictionaryRule>& dictionaryRules,
                const std::vector<SnippetRule>& snippets,
                const std::vector<LearnedCorrectionRule>& learnedRules,
                const std::optional<std::string>& targetBundleIdentifier);
    // The engine's final `transcript` has come: the rules run over it, and it goes into the field
    // (polished first at the model levels), or into History only when another key ended the take.
    QCoro::Task<void> continueWithTranscript(TakeFinishReach host, std::string transcript,
                                             std::stop_token token);
    // Its text is in the field, or only here: its row is stored, the user told, the take finished
    // and its background polish started.
    QCoro::Task<void> recordInsertedDictation(TakeFinishReach host, std::string transcript,
                                              std::string faithfulText,
                                              std::vector<DictionaryRule> dictionaryRules,
                                              std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                              std::vector<Uuid> appliedRuleIDs, std::stop_token token);
    // Ended by another key or a click: its text goes to History only, never into the field.
    QCoro::Task<void> keepTakeInHistory(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort,
                                                  TakeInsertionPort, TakeLivePort, TakeToolsPort>
                                            host,
                                        std::string transcript, std::string faithfulText,
                                        std::stop_token token);
    // Ended by another key or a click with nothing said: it goes without a trace.
    QCoro::Task<void> endUnspokenTake(TakeReach<TakeInsertionPort, TakeLivePort, TakeToolsPort> host);
    // Another key or a click ended it while it recorded: its text is kept in History only.
    void withholdInsertion() { withholdsInsertion = true; }

    // ---- Its text's landing in the field (TakeLanding.cpp) ----
    // The partial heard by the release holds the whole take: `text` is written, after the takes
    // said before it, to stand until the final replaces it; standing, it is kept in History.
    QCoro::Task<void> insertEarlyText(TakeReach<TakeHistoryPort, TakeInsertionPort, TakeToolsPort> host,
                                      std::string text);
    // The final came without an early text standing: `text` is written, after the takes said
    // before it, where the caret stood at the release.
    QCoro::Task<void> insertLate(TakeReach<TakeInsertionPort, TakeToolsPort> host, std::string text);

    // ---- Its ends while it is the live take (TakeLiveEnd.cpp) ----
    // Cancelled, discarded or ended with nothing said: its insertion receipt, its capture and its
    // engine are let go, before anyone is told.
    QCoro::Task<void> letGo(TakeReach<TakeInsertionPort, TakeToolsPort> host);
    // Its text and row are done: it lets go of its capture and engine and leaves, the live take
    // handing the controller back for the next press, one finishing beside it leaving the order.
    QCoro::Task<void> finish(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host);
    // Failed after its release while live: its recording is saved for recovery beside a row of
    // the text known so far, the error shown, its engine and capture let go, then it is torn down.
    // `recording`: what the microphone gave up at the failure, held in place of any it had.
    QCoro::Task<void> failLive(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort,
                                         TakeLivePort, TakeToolsPort>
                                   host,
                               std::exception_ptr error,
                               std::optional<CapturedAudioSession> recording = std::nullopt);
    // Cancelled while live (its life moved already): its turn to write passes, and neither a
    // release that came early nor its recording is kept.
    void dropOnCancel();
    // Discarded while live, a press that was no dictation: cancelled, its recording not kept.
    void dropOnDiscard();
    // Let go at the controller's end of a live take: its display's tasks end; the normal end runs
    // inside its finalization, which ends by returning.
    void stopDisplayTasks() const;
    // Whatever it wrote has gone in: no later take waits for it any more.
    void passInsertionTurn() { insertionTurn.resolve(); }
    // Cancels its engine, if it has one; held by the caller for the wait.
    QCoro::Task<void> cancelEngine();
    // The recording its release took off the microphone, handed back; none when it holds none.
    std::optional<CapturedAudioSession> takeRecordingBack();

    // ---- Its endings once handed over, and at a sleep or a quit (TakeEndings.cpp) ----
    // The sentence that names the engine that wrote it in place of the chosen one, and why;
    // empty when the chosen engine wrote it.
    std::string fallbackSentence() const;
    // Finishing beside the next one, its text and row are done: its turn passes, the fallback
    // engine is named if it has not been, its engine closes and it leaves the order.
    QCoro::Task<void> endFinishing(TakeReach<TakeNoticePort, TakeInsertionPort, TakeToolsPort> host);
    // Finishing beside the next one, it failed (`description` says how): its recording is kept for
    // recovery, the failure told, its engine cancelled and it leaves the order.
    QCoro::Task<void> failFinishing(
        TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort, TakeToolsPort> host,
        std::string description);
    // It cannot end normally: its recording is sealed for recovery into History beside a row of
    // what it has, or held until it can be.
    void keepRecordingForRecovery(TakeRowPorts ports);
    // Sleep, quit, while finishing beside the next one: its finalization stops and it is being
    // kept for recovery; its recording is secured by `secureFinishing`.
    void stopForSecuring();
    // Its recording saved for recovery once a text on its way has landed or not; false when the
    // host has gone meanwhile.
    QCoro::Task<bool>
    secureFinishing(TakeReach<TakeHistoryPort, TakeRecoveryPort, TakeNoticePort, TakeInsertionPort> host,
                    std::shared_ptr<SleepSource> sleeps);
    // The fallback sentence, to be said once beside `said` (unless `said` is that sentence);
    // empty when there is none to say.
    std::string fallbackToTell(const std::string& said);
    // Sleep or quit: `recording` is kept for recovery into History beside a row of what it has;
    // whether it was sealed (else it is held in memory until it can be).
    bool keepInterruptedRecording(TakeRowPorts ports, CapturedAudioSession recording);
    // A quit out of time leaves it unsealed: its journal, if it keeps one, stays for the next
    // start. What is left of it, by seconds and never a word of it, as `which` ("the unfinished
    // take").
    std::string leaveToJournal(const std::string& which);
    // Sign-out, or its row stored with its text: the recording it holds goes.
    void dropRecording() { audio.reset(); }
    // Sign-out while finishing beside the next one: it ends with nothing kept.
    void dropFinishing();
    // The user discards what is unsaved: its journal and the recording it holds go.
    void discardRecording(LocalStore& store);

    // ---- Its History row (TakeRow.cpp) ----
    DictationResult historyRow(std::string rawText, std::string finalText, InsertionOutcome outcome,
                               RecoverabilityState recoverability) const;
    // A row for its text that has just reached the field, kept by `history` off the event loop
    // unless a row is there already.
    void keepLandedTextInHistory(TakeHistoryPort& history) const;
    // Key terms for its speech engines: its learned rules for the target, then its dictionary's.
    std::vector<std::string> speechKeyterms() const;
    // Key terms, first of case- and diacritic-insensitive repeats kept.
    static std::vector<std::string> dedupedKeyterms(const std::vector<std::string>& terms);

    // ---- Its row's way into History (TakeHistory.cpp) ----
    // What a take the database refused says of its row, and the paused History of itself.
    static constexpr std::string_view heldRowSentence =
        "History could not keep this dictation yet: it is held in memory and saved as soon as the database "
        "takes it again.";
    // What a notice adds when a recording, or a row beside it, waits in memory for its key.
    static constexpr std::string_view heldRecordingSuffix =
        " The audio is still held in memory and encrypted saving will retry automatically.";
    // Stores its first history row (encode + insert, one write). A row whose key is not there yet
    // (the keyring locked, or its unlock prompt still open), or that the database cannot take (a
    // full disk, a file held by another program, a damaged file), waits in memory and is written
    // by the retry loop once it can be; any other refusal is thrown. Answers false when the row
    // waits, the user having been told so.
    bool storeFirstRecord(const DictationResult& record, TakeRowPorts ports) const;
    // Keeps a row refused for want of its key in memory until the retry loop can write it.
    void holdHistoryRow(const DictationResult& row, TakeRowPorts ports, const KeychainError& refusal) const;
    // Keeps a row the database refused in memory until the retry loop can write it, and says
    // so in the pill: the words are where they went, History has not got them yet.
    void holdRowRefusedByDatabase(const DictationResult& row, TakeRowPorts ports, const DatabaseError& failure,
                                  const EncodedDictation& sealed) const;
    // The history row of a take that ended without finishing: what was inserted, else what an
    // engine cut short had heard (`heard`), else the partial transcript. Write errors are
    // dropped; the audio holds the dictation.
    void writeInterruptionRow(TakeRowPorts ports, RecoverabilityState recoverability,
                              const std::string& heard = {}) const;

    // ---- Its outcome line (DictationOutcomeLog.cpp) ----
    // What its outcome line says of it: how it ended, unless something outside it ended it
    // (`shown`: the state the pill shows meanwhile), its operation, lengths and latencies, and the
    // engines that served it.
    DictationOutcomeNote outcomeNote(DictationState::Case shown, ContinuousInstant now) const;
    // Finishing beside the next one, it has ended (`now`): its outcome line is written.
    void logFinishingOutcome(ContinuousInstant now) const;

    // ---- Its polish's accounts (CleanupChoice.cpp) ----
    // Adds what `results` used and cost to its accounts.
    void recordCleanupUsage(const std::vector<CleanupResult>& results);
    // No take holds a cleanup started before its release: changes nothing, answers false.
    bool abortSpeculativeCleanup(SpeculationOutcome outcome);
    // A pass that ran no engine (Raw, Clean, or the rule engine as the model): booked as the rules'.
    void noteRulesOnlyPolish(CleanupLevel level);
    // The engine `model` could not be made or failed after `elapsedMilliseconds`: booked with what
    // it would probably have cost on `source` and `contextCharacters` of context.
    void noteCleanupUnanswered(const std::string& model, std::string_view source,
                               std::int64_t contextCharacters, double elapsedMilliseconds);
    // A call of `model` that answered nothing may still have been billed: its likely tokens and
    // cost on `text` and `contextCharacters` of context are booked under it.
    void noteUnreportedCleanup(const std::string& model, std::string_view text,
                               std::int64_t contextCharacters);
    // The validator judged a first pass that answered `result` after `milliseconds`: what it used
    // and cost is booked, with the judgement's `validationOutcome` and how the polish ended.
    void noteFirstPassJudged(const CleanupResult& result, double milliseconds, CleanupOutcome outcome,
                             std::string validationOutcome);
    // A compact repair of a first pass of `firstPassMilliseconds` has resolved: its calls past the
    // first `billedBefore` (booked already), its estimates and its pass figures are booked.
    void noteCleanupRepair(const CleanupRepairResolution& resolution, std::size_t billedBefore,
                           double firstPassMilliseconds);
    // How its polish ended, as its latest step decided (applied, rejected, kept out of the field).
    void noteCleanupOutcome(CleanupOutcome outcome) { cleanupOutcome = outcome; }
    // How its polish has ended so far.
    CleanupOutcome polishOutcome() const { return cleanupOutcome; }

    // ---- What its polish road asks of it and tells it (TakePolish.h) ----
    // What it was armed to do: its level, models, style, profile and context.
    const DictationRequest& dictationRequest() const { return request; }
    // The field its text goes into, as arming found it.
    const FocusedTargetRef& focusedTarget() const { return target; }
    // A voice edit of a selection, not a dictation.
    bool isVoiceEdit() const { return voiceEditSelection.has_value(); }
    // Its latencies and pass figures so far, for the notices and the learning that judge its polish.
    const StageTimings& stageTimings() const { return timings; }
    // A stage's figure, as the step that measured it notes it.
    template <class T, class U> void noteTiming(T StageTimings::*figure, U&& value) {
        timings.*figure = std::forward<U>(value);
    }
    // How long its recording ran, for its row and its usage.
    void noteAudioDuration(double seconds) { audioDurationSeconds = seconds; }
    // Its text reached the field at `landedAt`: the latency from its release (none without one).
    void noteReleaseToInsertion(ContinuousInstant landedAt);
    // Its step is now doing `activity`; the pill follows through `live`. False when the pill no
    // longer shows this take at work (it ended, or something else took the pill): the step stops.
    bool report(TakeLivePort& live, TakeActivity activity);
    // A rejected first pass waits for its compact repair until its faithful text is in the field.
    void holdCleanupRepair(PendingCleanupRepair pending) { pendingCleanupRepair = std::move(pending); }
    // A first pass waits for its repair: the faithful text goes in expecting a swap.
    bool holdsCleanupRepair() const { return pendingCleanupRepair.has_value(); }
    // The repair waiting, handed over to run or to be dropped; none when none waits.
    std::optional<PendingCleanupRepair> takeCleanupRepair() {
        return std::exchange(pendingCleanupRepair, {});
    }
    // Its turn come, `text` (the final `heard`, polished or not) is written where the caret stood
    // at the release, its journal told by `road`, expecting a repair's swap when `expectsSwap`:
    // what the field said is noted and answered, and its turn passes.
    QCoro::Task<InsertionResult> writeAtRelease(std::shared_ptr<TakeField> insertion,
                                                std::shared_ptr<ContinuousClockSource> clock,
                                                std::string heard, std::string text, TakeJournal::Road road,
                                                bool expectsSwap);
    // The text its first write put in the field, and how that write ended; none before one.
    const std::optional<std::string>& firstLandedText() const { return initialInsertedText; }
    std::optional<InsertionOutcome> firstLandingOutcome() const { return initialInsertionOutcome; }
    // What finds its text in the field again, to swap or watch it; none when nothing can.
    const std::optional<InsertionReceipt>& landingReceipt() const { return insertionReceipt; }
    // Its receipt is kept while a polish of its text in the field may still replace it.
    void keepReceiptForPolish(bool keep) { preservesReceiptForPostprocessing = keep; }
    // An Ultra polish was offered for its text: its receipt is kept for the swap.
    void keepReceiptForUltraOffer() { preservesReceiptForUltraOffer = true; }
    bool keepsReceiptForUltraOffer() const { return preservesReceiptForUltraOffer; }
    // Offers `text` as its Ultra polish, as its finished background polish does.
    void offerUltraPolish(TakePolishPort& polishes, std::string text) {
        polish().offerUltraPolish(polishes, std::move(text));
    }

private:
    // Moves it by `event`; false, changing nothing and logging the refusal, when its state
    // refuses the event.
    bool advance(TakeEvent event);
    // Its release has begun its finish already.
    bool finishReported() const;
    // Its first write into the field returned `result` for `text`: what went where, and how to
    // find it again.
    void noteWritten(const std::string& text, const InsertionResult& result);
    // Its polish road (TakePolish.h), bound to it: only its own steps start one.
    TakePolish& polish() {
        polish_.take_ = this;
        return polish_;
    }

    // Tests that plant a state no road of the program reaches from outside.
    friend struct TakeTestAccess;

    // Its cleanup model, outcome, usage, cost and timings, as the polish road records them.
    CleanupLedger cleanupLedger();

    TakeLife life_;
    TakeActivity activity_ = TakeActivity::pressed;
    std::string fallbackEngineName_;
    TakeDisplay display_;

    // Fixed when arming builds the record.
    DictationRequest request;
    FocusedTargetRef target;
    std::shared_ptr<StreamingProviderSession> pipeline;
    ContinuousInstant keyDownInstant{};
    std::optional<SelectedTextSnapshot> voiceEditSelection;

    // Changed as the dictation advances.
    std::optional<ContinuousInstant> releaseInstant;
    std::optional<std::string> volatileTranscriptAtRelease;
    // The engine's latest partial, and the one standing at the release: whether it heard the
    // whole take decides whether it is written early.
    std::optional<SpeechPartial> latestPartial;
    std::optional<SpeechPartial> partialAtRelease;
    // Where the caret stood at the release: a text written after the user typed on goes there.
    std::optional<InsertionAnchor> releaseAnchor;
    std::optional<CapturedAudioSession> audio;
    std::optional<double> audioDurationSeconds;
    std::vector<ProviderTrace> traces;
    StageTimings timings;
    // (input tokens, output tokens), summed over every cleanup call.
    std::optional<std::pair<std::optional<int>, std::optional<int>>> cleanupUsage;
    std::optional<Decimal> speechCostUSD;
    std::optional<Decimal> cleanupCostUSD;
    std::string actualSpeechModelID;
    std::string actualCleanupModelID;
    CleanupOutcome cleanupOutcome = CleanupOutcome::notRequested;
    std::optional<PendingCleanupRepair> pendingCleanupRepair;
    std::vector<DictionaryRule> speculationRules;
    std::vector<SnippetRule> speculationSnippets;
    std::vector<LearnedCorrectionRule> speculationLearnedRules;
    std::optional<std::string> initialInsertedText;
    std::optional<InsertionOutcome> initialInsertionOutcome;
    ClipboardAdvice clipboardAdvice = ClipboardAdvice::pasteWithControlV;
    bool insertionTyped = false; // the text went in key by key
    // Settled once a write into the field has returned and its outcome is noted above: a quit
    // that comes while the text is on its way waits for it, so the row says where it went.
    std::optional<Resolution<>> landing;
    std::optional<InsertionReceipt> insertionReceipt;
    bool preservesReceiptForPostprocessing = false;
    bool preservesReceiptForUltraOffer = false;
    bool captureReady = false;
    // Ended by another key or a click: the text goes to History only, never into the field.
    bool withholdsInsertion = false;
    // The engine attached to `pipeline` last; its own cost figure is read after the finish.
    std::shared_ptr<SpeechProvider> attachedProvider;
    // Why the engine the take began with gave it up to a fallback engine, as a clause that
    // begins with its name; the pill tells it once the text is written.
    std::optional<std::string> fallbackCause;
    bool fallbackTold = false;
    // Its journal, which holds its recording and its text on disk until its fate is decided;
    // none when the take lives in memory only.
    std::shared_ptr<TakeOnDisk> onDisk;
    // Settled once this take's text has landed, failed or been left on the clipboard, or once
    // the take ended without one: a later take's text waits for it, so texts land as said.
    Resolution<> insertionTurn;

    // From key down, before arming fills in the record above.
    CapturePrivacyState privacy_;
    // A release that came before arming was done: arming ends the take with it.
    std::optional<ContinuousInstant> pendingReleaseInstant;
    std::optional<double> pendingKeyDownToFirstAudioMilliseconds;
    std::optional<StageTimings> pendingArmingTimings;
    std::optional<ContinuousInstant> pendingAudioStartReturnInstant;

    // The tasks of its life.
    std::optional<TaskHandle> armingTask;
    std::optional<TaskHandle> connectionTask;
    std::optional<TaskHandle> partialTask;
    std::optional<TaskHandle> elapsedTask;
    // Its finalization (final transcript, text, row): the task that ends the take normally.
    std::optional<TaskHandle> finalization;

    // A sleep or a quit has decided its row by what had landed: no text of it goes in after.
    bool writesClosed_ = false;
    TakePolish polish_;
};

} // namespace tolvane
