// A take's text on its way from the engine's final transcript to the field and its row: the rules
// run over it, it is written in its turn after the takes said before it (or polished first, or kept
// in History only when another key ended the take), and its row is stored before anything may end
// the take. Each step holds the take and reaches the controller through the ports it uses, never
// across a wait: a step that resumes after the controller has gone asks nothing of it.
#include "dictation/TakeLanding.h"

#include <algorithm>
#include <optional>

#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/BackgroundPolishRules.h"
#include "dictation/DictationPreferences.h"
#include "dictation/Take.h"
#include "dictation/TakeOrder.h"
#include "dictation/TakeVoiceEdit.h"
#include "model/WendralError.h"
#include "polish/CleanupProviderFactory.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"

namespace tolvane {

namespace {

constexpr const char* keptNotice =
    "Another key or click ended the dictation, so your text is in History, not inserted.";

// Longer than any finish the controller waits for (the engine's deadline, extended while an
// on-device engine still works through its audio): the final's swap, not the clock, decides.
constexpr double earlyTextWaitsForFinalMilliseconds = 120000.0;

// What a take writes its text with, taken from its host before the wait for its turn.
struct WritingTools {
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TakeField> insertion;
};

// Ends at the take's turn to write, after the takes said before it; nothing when the controller
// has gone meanwhile (or was gone already), so a text is never written for a program that quit.
QCoro::Task<std::optional<WritingTools>> turnToWrite(std::shared_ptr<Take> take,
                                                     TakeReach<TakeInsertionPort, TakeToolsPort> host) {
    WritingTools tools;
    std::optional<QCoro::Task<void>> turn;
    if (const auto told = host.lock()) {
        tools.clock = told->tools().clock;
        tools.insertion = told->tools().insertion;
        turn = told->insertion().turnToWrite(take);
    }
    if (!tools.clock || !tools.insertion || !turn)
        co_return std::nullopt;
    co_await std::move(*turn);
    if (host.expired())
        co_return std::nullopt;
    co_return tools;
}

} // namespace

std::pair<std::string, std::vector<Uuid>> TakeLanding::rulePrePass(
    std::string_view text, CleanupLevel level, const std::vector<DictionaryRule>& dictionaryRules,
    const std::vector<SnippetRule>& snippets, const std::vector<LearnedCorrectionRule>& learnedRules,
    const std::optional<std::string>& targetBundleIdentifier) {
    // The engine's own pre-pass runs the fixed order: trim, spoken commands, fillers and
    // spacing above Raw, trim, dictionary and snippets. Learned corrections come last.
    std::string passed = DeterministicCleanupEngine::rulePrePass(text, level, dictionaryRules, snippets);
    auto learned =
        PersonalizationEngine::applyLearnedCorrections(passed, learnedRules, targetBundleIdentifier);
    return {std::move(learned.text), std::move(learned.appliedRuleIDs)};
}

QCoro::Task<void> TakeLanding::landTranscript(TakeLanding self, std::shared_ptr<Take> session,
                                              std::string transcript, std::stop_token token) {
    TakeRecord& noted = session->record({});
    // Engines hand over whatever bytes they decoded; nothing downstream may meet broken UTF-8.
    transcript = text::repairedUtf8(transcript);
    const CleanupLevel level = noted.request.cleanupLevel;
    std::pair<std::string, std::vector<Uuid>> prePassed =
        rulePrePass(transcript, level, noted.speculationRules, noted.speculationSnippets,
                    noted.speculationLearnedRules, noted.request.context.targetBundleIdentifier);
    std::string passed = std::move(prePassed.first);
    std::vector<Uuid> appliedIDs = std::move(prePassed.second);
    std::vector<LearnedCorrectionRule> applied;
    for (const auto& rule : noted.speculationLearnedRules)
        if (std::find(appliedIDs.begin(), appliedIDs.end(), rule.id) != appliedIDs.end())
            applied.push_back(rule);

    std::string faithful = passed;
    if (faithful.empty())
        faithful = noted.initialInsertedText.value_or(std::string());
    if (faithful.empty())
        throw WendralError::emptyTranscript();
    if (noted.withholdsInsertion) {
        co_await keepTakeInHistory(self.reach_, session, transcript, faithful, token);
        co_return;
    }

    // An early text stands only when it reached the field; a refused, failed or misdirected
    // write leaves the field without it.
    const bool stands = noted.initialInsertionOutcome && reachedField(*noted.initialInsertionOutcome);
    const bool modelPolish =
        level == CleanupLevel::medium || level == CleanupLevel::high || level == CleanupLevel::ultra;
    if (modelPolish && !stands) {
        std::optional<CapturedAudioSession> audio = noted.audio;
        std::vector<DictionaryRule> rules = noted.speculationRules;
        QCoro::Task<void> polishing =
            polishThenInsert(self, session, transcript, faithful, std::move(audio), std::move(rules),
                             std::move(applied), std::move(appliedIDs), token);
        co_await std::move(polishing);
        co_return;
    }
    if (!stands) {
        co_await insertLate(self.reach_, session, faithful);
        if (self.reach_.expired())
            throw CancellationError();
    } else {
        // The final replaces the early text in the field from here: on disk first, as every
        // text is before it goes in, so the journal never holds less than the row will.
        if (noted.onDisk)
            noted.onDisk->textOnItsWay(transcript, faithful, TakeJournal::Road::lateText,
                                       noted.request.context.targetBundleIdentifier);
        noted.timings.finalTranscriptDifferedFromInitial = noted.timings.usedVolatileInsert.value_or(false) &&
                                                           noted.initialInsertedText &&
                                                           faithful != *noted.initialInsertedText;
    }
    if (noted.audio)
        noted.audioDurationSeconds = noted.audio->capturedDurationSeconds();
    switch (level) {
    case CleanupLevel::none:
        noted.cleanupOutcome = CleanupOutcome::notRequested;
        noted.actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    case CleanupLevel::light:
        noted.cleanupOutcome = CleanupOutcome::deterministicOnly;
        noted.actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    default:
        noted.cleanupOutcome = CleanupOutcome::processing;
        break;
    }
    std::vector<DictionaryRule> rules = noted.speculationRules;
    co_await recordInsertedDictation(self, session, transcript, faithful, std::move(rules),
                                     std::move(applied), std::move(appliedIDs), token);
}

QCoro::Task<void> TakeLanding::recordInsertedDictation(TakeLanding self, std::shared_ptr<Take> session,
                                                       std::string transcript, std::string faithfulText,
                                                       std::vector<DictionaryRule> dictionaryRules,
                                                       std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                       std::vector<Uuid> appliedRuleIDs,
                                                       std::stop_token token) {
    TakeRecord& noted = session->record({});
    const Reach& host = self.reach_;
    const InsertionOutcome outcome = noted.initialInsertionOutcome.value_or(InsertionOutcome::failed);
    const RecoverabilityState recoverability =
        outcome == InsertionOutcome::focusChanged || outcome == InsertionOutcome::failed
            ? RecoverabilityState::textSaved
            : RecoverabilityState::notNeeded;
    DictationResult record = noted.historyRow(transcript, faithfulText, outcome, recoverability);
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // The text is in the field (or only here) by now: the row is written before anything can
        // end the dictation, and the audio is kept until it is, so a refusing store loses nothing.
        const bool stored = noted.storeFirstRecord(record, *told);
        noted.audio.reset();
        if (token.stop_requested() || !told->live().ownsTake(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        session->report(*told, TakeActivity::inserting);
        told->history().setLastResult(record);
        // A row that waits for the database has said so already; "saved in History" would be false.
        if (stored)
            told->notice().showInsertionOutcomeNotice(outcome, session->handedOver(), noted.clipboardAdvice);
        told->history().notifyHistoryChanged();
        noted.preservesReceiptForPostprocessing = noted.insertionReceipt.has_value();
        finishing = session->ends().finish(host);
    }
    co_await std::move(*finishing);
    session->polish({}).startBackgroundPolish(
        self.polishing_,
        TakePolish::BackgroundJob{std::move(faithfulText), std::move(transcript), std::move(record),
                                  std::move(dictionaryRules), std::move(appliedLearnedRules),
                                  std::move(appliedRuleIDs)});
}

QCoro::Task<void> TakeLanding::keepTakeInHistory(Reach host, std::shared_ptr<Take> session,
                                                 std::string transcript, std::string faithfulText,
                                                 std::stop_token token) {
    TakeRecord& noted = session->record({});
    noted.initialInsertionOutcome = InsertionOutcome::notAttempted;
    if (noted.audio)
        noted.audioDurationSeconds = noted.audio->capturedDurationSeconds();
    // No model polish: its result could only be offered for a field the user has left, and the
    // rules' text is what a later copy from History expects.
    noted.cleanupOutcome = noted.request.cleanupLevel == CleanupLevel::none
                               ? CleanupOutcome::notRequested
                               : CleanupOutcome::deterministicOnly;
    noted.actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
    const DictationResult record =
        noted.historyRow(std::move(transcript), std::move(faithfulText), InsertionOutcome::notAttempted,
                         RecoverabilityState::textSaved);
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // The recording stays with the session until the row is stored or held: a row the keyring
        // or the database cannot take yet waits in memory like any other take's, and any other
        // refusal fails the take, whose failure saves the audio.
        const bool held = !noted.storeFirstRecord(record, *told);
        noted.audio.reset();
        if (token.stop_requested() || !told->live().isCurrentSession(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        told->history().setLastResult(record);
        // A row waiting for the keyring or the database keeps the notice that says so, in the pill too.
        if (!held)
            told->notice().setLastNotice(std::string(keptNotice));
        if (const std::optional<std::string> notice = told->notice().lastNotice())
            told->notice().noteTakeEnding(*notice, false);
        told->history().notifyHistoryChanged();
        told->history().recordDictationLatency(record);
        told->history().reportUsage(record, noted.cleanupUsage);
        finishing = session->ends().finish(host);
    }
    co_await std::move(*finishing);
    // The take never reached inserting, from where a finished take goes back to idle.
    if (const auto told = host.lock())
        session->report(*told, TakeActivity::heldBack);
}

QCoro::Task<void> TakeLanding::endUnspoken(TakeReach<TakeInsertionPort, TakeLivePort, TakeToolsPort> host,
                                           std::shared_ptr<Take> session) {
    TakeRecord& noted = session->record({});
    noted.advance(TakeEvent::cancel);
    noted.audio.reset();
    const Uuid sessionID = session->sessionID();
    if (host.expired())
        co_return;
    co_await session->ends().letGo(host);
    if (const auto told = host.lock(); told && told->live().currentSessionID() == sessionID)
        told->live().tearDownLiveTake(sessionID);
}

QCoro::Task<void> TakeLanding::writeEarly(TakeReach<TakeHistoryPort, TakeInsertionPort, TakeToolsPort> host,
                                          std::shared_ptr<Take> take, std::string text) {
    TakeRecord& noted = take->record({});
    const std::optional<WritingTools> tools = co_await turnToWrite(take, host);
    if (!tools)
        co_return;
    if (noted.writesClosed_) {
        noted.insertionTurn.resolve();
        co_return;
    }
    const std::shared_ptr<ContinuousClockSource> clock = tools->clock;
    const std::shared_ptr<TakeField> insertion = tools->insertion;
    const ContinuousInstant start = clock->now();
    noted.landing = Resolution<>();
    if (noted.onDisk)
        noted.onDisk->textOnItsWay(noted.volatileTranscriptAtRelease.value_or(text), text,
                                   TakeJournal::Road::earlyText,
                                   noted.request.context.targetBundleIdentifier);
    InsertionResult result = co_await insertion->insert(text, take->sessionID(), true, noted.target);
    if (noted.onDisk)
        noted.onDisk->landed(result.outcome);
    // The early text is only the partial heard by the release; the final may come later than
    // the usual swap window on a busy computer or a slow engine, and must still replace it.
    if (result.receipt)
        insertion->extendReceipt(take->sessionID(), earlyTextWaitsForFinalMilliseconds);
    noted.noteWritten(text, result);
    noted.landing->resolve();
    // Standing in the field, it holds the caret's place for the next take; one that did not
    // land leaves the turn to the final.
    if (reachedField(result.outcome))
        noted.insertionTurn.resolve();
    const ContinuousInstant end = clock->now();
    noted.timings.usedVolatileInsert = true;
    noted.timings.insertionMilliseconds = millisecondsBetween(start, end);
    noted.noteReleaseToInsertion(end);
    // It stays unless the final differs from it; a swap then moves this figure on.
    noted.timings.releaseToStayingTextMilliseconds = noted.timings.releaseToInsertionMilliseconds;
    // The controller may have gone while the text went in: the record above is all there is.
    if (reachedField(result.outcome) && !take->terminating())
        if (const auto told = host.lock())
            noted.keepLandedTextInHistory(*told);
}

QCoro::Task<void> TakeLanding::insertLate(TakeReach<TakeInsertionPort, TakeToolsPort> host,
                                          std::shared_ptr<Take> take, std::string text) {
    TakeRecord& noted = take->record({});
    const std::optional<WritingTools> tools = co_await turnToWrite(take, host);
    if (!tools)
        co_return;
    if (noted.writesClosed_) {
        noted.insertionTurn.resolve();
        co_return;
    }
    noted.landing = Resolution<>();
    co_await writeAtRelease(take, tools->insertion, tools->clock, text, text, TakeJournal::Road::lateText,
                            false);
    noted.landing->resolve();
}

QCoro::Task<InsertionResult> TakeLanding::writeAtRelease(std::shared_ptr<Take> take,
                                                         std::shared_ptr<TakeField> insertion,
                                                         std::shared_ptr<ContinuousClockSource> clock,
                                                         std::string heard, std::string text,
                                                         TakeJournal::Road road, bool expectsSwap) {
    TakeRecord& noted = take->record({});
    const ContinuousInstant start = clock->now();
    if (noted.onDisk)
        noted.onDisk->textOnItsWay(heard, text, road, noted.request.context.targetBundleIdentifier);
    InsertionResult result =
        co_await insertion->insert(text, take->sessionID(), expectsSwap, noted.target, noted.releaseAnchor);
    if (noted.onDisk)
        noted.onDisk->landed(result.outcome);
    noted.insertionTurn.resolve();
    const ContinuousInstant end = clock->now();
    noted.noteWritten(text, result);
    noted.timings.usedVolatileInsert = false;
    noted.timings.insertionMilliseconds = millisecondsBetween(start, end);
    noted.noteReleaseToInsertion(end);
    noted.timings.releaseToStayingTextMilliseconds = noted.timings.releaseToInsertionMilliseconds;
    noted.timings.finalTranscriptDifferedFromInitial = false;
    co_return result;
}

QCoro::Task<void> TakeLanding::polishThenInsert(TakeLanding self, std::shared_ptr<Take> session,
                                                std::string finalTranscript, std::string faithfulText,
                                                std::optional<CapturedAudioSession> audio,
                                                std::vector<DictionaryRule> dictionaryRules,
                                                std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                std::vector<Uuid> appliedRuleIDs, std::stop_token token) {
    const PolishReach& host = self.polishing_;
    const TakeKeeping& keeping = self.keeping_;
    TakeRecord& noted = session->record({});
    {
        const auto told = host.lockOrStop();
        noted.noteAudioDuration(audio ? audio->capturedDurationSeconds() : 0.0);
        if (token.stop_requested() || !told->live().ownsTake(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::cleaning);
    }

    QCoro::Task<std::string> polishing =
        session->polish({}).runCleanupPass(host, faithfulText, noted.dictationRequest(),
                                           std::move(dictionaryRules), std::move(appliedLearnedRules), token);
    std::string text = co_await std::move(polishing);
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TakeField> insertion;
    bool expectsSwap = false;
    std::optional<QCoro::Task<void>> turn;
    {
        const auto told = host.lock();
        if (!told || token.stop_requested() || !told->live().ownsTake(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::inserting);
        clock = told->tools().clock;
        insertion = told->tools().insertion;
        expectsSwap = told->tools().preferences->deferredPolishEnabled() && noted.holdsCleanupRepair();
        turn = told->insertion().turnToWrite(session);
    }
    co_await std::move(*turn);
    InsertionResult result = co_await writeAtRelease(session, insertion, clock, finalTranscript, text,
                                                     TakeJournal::Road::polishThenInsert, expectsSwap);

    const Uuid sessionID = session->sessionID();
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        const bool recoverable =
            result.outcome == InsertionOutcome::focusChanged || result.outcome == InsertionOutcome::failed;
        const RecoverabilityState recoverability =
            recoverable ? RecoverabilityState::textSaved : RecoverabilityState::notNeeded;
        DictationResult record = noted.historyRow(finalTranscript, text, result.outcome, recoverability);
        // The field has been written: the row goes to History before a cancel, sleep, quit or a
        // newer dictation may end this one, so the text is never only in a field we lost track of.
        const bool stored = keeping.storeFirstRecord(*session, record);
        session->ends().dropRecording();
        if (token.stop_requested() || !told->live().ownsTake(*session) || session->terminating()) {
            told->history().notifyHistoryChanged();
            throw CancellationError();
        }
        told->history().setLastResult(record);
        if (stored)
            told->notice().showInsertionOutcomeNotice(result.outcome, session->handedOver(), result.advice);
        if (!appliedRuleIDs.empty())
            told->polish().recordRuleApplications(appliedRuleIDs);

        // A notice about the polish would hide the one telling the user where a text that missed
        // the field went.
        const bool reached = reachedField(result.outcome);
        const bool deferredPolish = told->tools().preferences->deferredPolishEnabled();
        bool repairing = false;
        if (noted.holdsCleanupRepair() && result.receipt && deferredPolish) {
            PendingCleanupRepair pending = std::move(*noted.takeCleanupRepair());
            noted.keepReceiptForPolish(true);
            repairing = true;
            session->polish({}).startRepair(host, std::move(pending), text, finalTranscript, record);
        } else {
            if (!noted.holdsCleanupRepair()) {
                if (noted.polishOutcome() == CleanupOutcome::applied && reached)
                    told->notice().setLastNotice(std::string(backgroundPolishRules::ultraApplied));
            } else {
                noted.takeCleanupRepair();
                const std::string why = deferredPolish ? "untrackable" : "disabled";
                noted.noteTiming(&StageTimings::secondPassOutcome, "repair:skipped:" + why);
                noted.noteTiming(&StageTimings::validationOutcome, "rejected:repair:skipped:" + why);
                if (reached)
                    told->notice().setLastNotice(
                        deferredPolish
                            ? "The editor could not verify a safe background replacement, so the "
                              "faithful local result was kept."
                            : "Background polish is disabled, so the faithful local result was kept.");
            }
            DictationResult revised = noted.historyRow(finalTranscript, text, result.outcome, recoverability);
            told->polish().replaceRecordIfUnchanged(revised, text);
            told->history().setLastResult(revised);
            told->history().recordDictationLatency(revised);
            told->history().reportUsage(revised, session->cleanupTokens());
        }

        if (!repairing && result.receipt && told->tools().preferences->automaticLearningEnabled())
            told->polish().observeCorrections(sessionID, *result.receipt, text, noted.focusedTarget(),
                                              appliedRuleIDs);
        told->history().notifyHistoryChanged();
        finishing = session->ends().finish(host);
    }
    co_await std::move(*finishing);
}

QCoro::Task<void> TakeLanding::voiceEdit(std::shared_ptr<Take> take, std::string transcript,
                                         SelectedTextSnapshot selection,
                                         std::vector<DictionaryRule> dictionaryRules,
                                         std::stop_token token) const {
    return TakeVoiceEdit(polishing_, keeping_)
        .edit(std::move(take), std::move(transcript), std::move(selection), std::move(dictionaryRules),
              token);
}

} // namespace tolvane
