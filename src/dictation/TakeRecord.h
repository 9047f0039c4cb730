#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"
#include "base/async/Resolution.h"
#include "base/async/TaskHandle.h"
#include "context/FocusedTarget.h"
#include "context/InsertionRecords.h"
#include "context/SelectedTextSnapshot.h"
#include "dictation/TakeActivity.h"
#include "dictation/TakeLife.h"
#include "dictation/TakeOnDisk.h"
#include "model/CapturedAudio.h"
#include "model/CleanupLevel.h"
#include "model/CleanupProvider.h"
#include "model/CleanupRequest.h"
#include "model/DictationRequest.h"
#include "model/DictationResult.h"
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
class TakeHistoryPort;
struct EncodedDictation;
struct TakeRowPorts;
struct CleanupLedger;
struct CleanupRepairResolution;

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

// What arming gathered, once the privacy check let it record, for the take's record.
struct TakeArmedRecord {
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

// What a take is and what its steps have noted on it: its request and target, its recording,
// its engines' and polish's figures, its landing, its life and the tasks of it. The steps of its
// road (TakeFinishing.h, TakeLanding.h, TakePolish.h, …) share it, each reaching it through the
// key only they hold (Take::record); the controller sees none of it but through the take's public
// face. Main thread only.
struct TakeRecord {
    // Moves it by `event`; false, changing nothing and logging the refusal, when its state
    // refuses the event.
    bool advance(TakeEvent event);
    // Its release has begun its finish already.
    bool finishReported() const;
    // Its first write into the field returned `result` for `text`: what went where, and how to
    // find it again.
    void noteWritten(const std::string& text, const InsertionResult& result);

    // ---- What its steps ask of it and note on it ----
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
    // A rejected first pass waits for its compact repair until its faithful text is in the field.
    void holdCleanupRepair(PendingCleanupRepair pending) { pendingCleanupRepair = std::move(pending); }
    // A first pass waits for its repair: the faithful text goes in expecting a swap.
    bool holdsCleanupRepair() const { return pendingCleanupRepair.has_value(); }
    // The repair waiting, handed over to run or to be dropped; none when none waits.
    std::optional<PendingCleanupRepair> takeCleanupRepair() {
        return std::exchange(pendingCleanupRepair, {});
    }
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

    // ---- Its polish's accounts (TakeRecord.cpp) ----
    // Adds what `results` used and cost to its accounts.
    void recordCleanupUsage(const std::vector<CleanupResult>& results);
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
    void holdRowRefusedByDatabase(const DictationResult& row, TakeRowPorts ports,
                                  const DatabaseError& failure, const EncodedDictation& sealed) const;
    // The history row of a take that ended without finishing: what was inserted, else what an
    // engine cut short had heard (`heard`), else the partial transcript. Write errors are
    // dropped; the audio holds the dictation.
    void writeInterruptionRow(TakeRowPorts ports, RecoverabilityState recoverability,
                              const std::string& heard = {}) const;

    // The sentence that names the engine that wrote it in place of the chosen one, and why;
    // empty when the chosen engine wrote it.
    std::string fallbackSentence() const;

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
};

} // namespace tolvane
