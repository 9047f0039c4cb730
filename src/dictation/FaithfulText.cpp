/*
 * Carries a take from its final transcript to its History row. The transcript is repaired, run
 * through the user's rules and then sent one of three ways: into History alone when insertion is
 * withheld, through a model polish that inserts afterwards, or straight to insertion and
 * recording. The last way ends in recordInsertedDictation, which writes the row, ends the session
 * and only then starts the background job. The steps share the session record, whose
 * early-insertion outcome decides which way is taken. Each wait may outlast the controller, so its
 * members are touched again only after checking that it still exists.
 */
#include "dictation/DictationController.h"

#include <algorithm>

#include <QtConcurrent/QtConcurrentRun>

#include "base/Log.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "model/WendralError.h"
#include "polish/CleanupProviderFactory.h"
#include "polish/DeterministicCleanupEngine.h"
#include "polish/PersonalizationEngine.h"
#include "storage/LocalStore.h"
#include "storage/StoreWorkers.h"

namespace tolvane {

std::pair<std::string, std::vector<Uuid>>
DictationController::rulePrePass(std::string_view text, CleanupLevel level,
                                 const std::vector<DictionaryRule>& dictionaryRules,
                                 const std::vector<SnippetRule>& snippets,
                                 const std::vector<LearnedCorrectionRule>& learnedRules,
                                 const std::optional<std::string>& targetBundleIdentifier) {
    // The engine's own pre-pass runs the fixed order: trim, spoken commands, fillers and
    // spacing above Raw, trim, dictionary and snippets. Learned corrections come last.
    std::string passed = DeterministicCleanupEngine::rulePrePass(text, level, dictionaryRules, snippets);
    // Runs on text whose dictionary entries and snippets are already expanded, so a learned
    // correction can match words that a snippet brought in.
    auto learned = PersonalizationEngine::applyLearnedCorrections(passed, learnedRules, targetBundleIdentifier);
    return {std::move(learned.text), std::move(learned.appliedRuleIDs)};
}

// Expects the rules already loaded on the session. Throws emptyTranscript when neither the
// transcript nor an early insertion yields any text, and CancellationError when the controller
// goes away during a late insertion.
QCoro::Task<void> DictationController::continueWithTranscript(std::shared_ptr<ActiveSession> session,
                                                              std::string transcript, std::stop_token token) {
    QPointer<DictationController> self(this);
    // Engines hand over whatever bytes they decoded; nothing downstream may meet broken UTF-8.
    transcript = text::repairedUtf8(transcript);
    const CleanupLevel level = session->request.cleanupLevel;
    std::pair<std::string, std::vector<Uuid>> prePassed =
        rulePrePass(transcript, level, session->speculationRules, session->speculationSnippets,
                    session->speculationLearnedRules, session->request.context.targetBundleIdentifier);
    std::string passed = std::move(prePassed.first);
    std::vector<Uuid> appliedIDs = std::move(prePassed.second);
    // The pre-pass reports only identifiers, while the later stages take whole rules. The result
    // follows the order of the session's rules, not of the identifiers: with rules A, B, C and
    // identifiers C, A it holds A, C.
    std::vector<LearnedCorrectionRule> applied;
    for (const auto& rule : session->speculationLearnedRules)
        if (std::find(appliedIDs.begin(), appliedIDs.end(), rule.id) != appliedIDs.end())
            applied.push_back(rule);

    // The rules can strip a transcript to nothing, for instance one made only of fillers. Text
    // inserted early then stands in for it, so the record matches what the take already wrote.
    std::string faithful = passed;
    if (faithful.empty())
        faithful = session->initialInsertedText.value_or(std::string());
    if (faithful.empty())
        throw WendralError::emptyTranscript();
    // Decided before any branch that writes to the field, but after the empty check, so a withheld
    // take without text still throws.
    if (session->withholdsInsertion) {
        co_await keepTakeInHistory(session, transcript, faithful, token);
        co_return;
    }

    // An early text stands only when it reached the field; a refused, failed or misdirected
    // write leaves the field without it.
    const bool stands = session->initialInsertionOutcome && reachedField(*session->initialInsertionOutcome);
    // These levels polish before inserting only while the field has no text of this take. When
    // early text stands, they fall through, are recorded below and leave the polish to the
    // background job.
    const bool modelPolish = level == CleanupLevel::medium || level == CleanupLevel::high || level == CleanupLevel::ultra;
    if (modelPolish && !stands) {
        // Copied, not moved: the session keeps its own audio and rules while the polish runs.
        std::optional<CapturedAudioSession> audio = session->audio;
        std::vector<DictionaryRule> rules = session->speculationRules;
        co_await runPolishThenInsert(transcript, faithful, std::move(audio), std::move(rules), std::move(applied),
                                     std::move(appliedIDs), session, token);
        co_return;
    }
    if (!stands) {
        co_await ActiveSession::insertLate(session, takeHost_, faithful);
        if (!self)
            throw CancellationError();
    } else {
        // True only when a volatile insert was used and its text differs: early "see you at five"
        // against a final "see you at six" gives true. An unset flag gives false.
        session->timings.finalTranscriptDifferedFromInitial =
            session->timings.usedVolatileInsert.value_or(false) && session->initialInsertedText &&
            faithful != *session->initialInsertedText;
    }
    if (session->audio)
        session->audioDurationSeconds = session->audio->capturedDurationSeconds();
    // A level above light arrives here only when its early text stands, so its outcome stays at
    // processing until the background job has run.
    switch (level) {
    case CleanupLevel::none:
        session->cleanupOutcome = CleanupOutcome::notRequested;
        session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    case CleanupLevel::light:
        session->cleanupOutcome = CleanupOutcome::deterministicOnly;
        session->actualCleanupModelID = CleanupProviderFactory::deterministicModelID;
        break;
    default:
        session->cleanupOutcome = CleanupOutcome::processing;
        break;
    }
    std::vector<DictionaryRule> rules = session->speculationRules;
    co_await recordInsertedDictation(session, transcript, faithful, std::move(rules), std::move(applied),
                                     std::move(appliedIDs), token);
}

// Order matters here: the row is stored, the audio released, cancellation checked, the outcome
// shown, the session finished, and the background job started last.
QCoro::Task<void> DictationController::recordInsertedDictation(std::shared_ptr<ActiveSession> session,
                                                               std::string transcript, std::string faithfulText,
                                                               std::vector<DictionaryRule> dictionaryRules,
                                                               std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                               std::vector<Uuid> appliedRuleIDs,
                                                               std::stop_token token) {
    QPointer<DictationController> self(this);
    // A take with no recorded insertion outcome counts as failed, so its row is marked textSaved,
    // just as for a changed focus.
    const InsertionOutcome outcome = session->initialInsertionOutcome.value_or(InsertionOutcome::failed);
    const RecoverabilityState recoverability =
        outcome == InsertionOutcome::focusChanged || outcome == InsertionOutcome::failed
            ? RecoverabilityState::textSaved
            : RecoverabilityState::notNeeded;
    DictationResult record = session->historyRow(transcript, faithfulText, outcome, recoverability);
    // The text is in the field (or only here) by now: the row is written before anything can
    // end the dictation, and the audio is kept until it is, so a refusing store loses nothing.
    const bool stored = session->storeFirstRecord(record, *takeHost_);
    session->audio.reset();
    // Checked only after the row is written. The screens are told even on this way out, because
    // History may already hold the new row.
    if (token.stop_requested() || !ownsTake(*session) || session->isTerminating) {
        notifyHistoryChanged();
        throw CancellationError();
    }
    // A take finishing beside the next one leaves the shared state alone. For a live take,
    // finalizing passes through cleaning before inserting.
    if (!session->finishing) {
        if (state_.kind() == DictationState::Case::finalizing)
            transition(DictationState::cleaning());
        transition(DictationState::inserting());
    }
    setLastResult(record);
    // A row that waits for the database has said so already; "saved in History" would be false.
    if (stored)
        showInsertionOutcomeNotice(outcome, session->finishing, session->clipboardAdvice);
    notifyHistoryChanged();
    // Set before the session is finished, since the background job starts only after that and
    // works from the same session record.
    session->preservesReceiptForPostprocessing = session->insertionReceipt.has_value();
    const Uuid sessionID = session->sessionID();
    co_await finishSession(sessionID);
    if (!self)
        co_return;

    // One job per session: an earlier one is cancelled before its handle is dropped, so two never
    // work on the same row under one identifier.
    if (auto existing = self->postprocessingTasks_.find(sessionID); existing != self->postprocessingTasks_.end()) {
        existing->second.cancel();
        self->postprocessingTasks_.erase(existing);
    }
    // The job owns copies or shared references of all it needs, because it runs on after this
    // coroutine has returned.
    PostprocessingJob job;
    job.session = session;
    job.sessionID = sessionID;
    job.faithfulText = faithfulText;
    job.finalTranscript = transcript;
    job.record = record;
    job.dictionaryRules = std::move(dictionaryRules);
    job.appliedLearnedRules = std::move(appliedLearnedRules);
    job.appliedRuleIDs = std::move(appliedRuleIDs);
    auto task = TaskHandle::start([self, job](std::stop_token t) { return runPostprocessing(self, job, t); },
                                  "background polish");
    // The job may have ended by the time start returns. Storing a finished handle would show work
    // that no longer runs.
    if (self && !task.isFinished()) {
        self->postprocessingTasks_.insert_or_assign(sessionID, task);
        emit self->changed(Field::postprocessingTasks);
    }
}

} // namespace tolvane
