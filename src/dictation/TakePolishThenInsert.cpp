// A take's polish at the model levels when no early text stands: polished first, then written
// into the field, its row stored and the take finished; and the background polish that follows a
// text the rules wrote first.
#include "dictation/TakePolish.h"

#include "base/async/Cancellation.h"
#include "dictation/BackgroundPolishRules.h"
#include "dictation/DictationPreferences.h"
#include "dictation/Take.h"
#include "dictation/TakeOrder.h"
#include "dictation/TakeReach.h"

namespace tolvane {

// Polishes, waits its turn, writes, stores the row and finishes, in that order. The ports are
// locked in short blocks and let go before each wait, so a waiting step does not keep the program
// alive; what the wait needs is copied out or made into a task inside the block. The program may
// have moved on during the polish or the write, so the stop token and the ownership of the take
// are checked again after both.
QCoro::Task<void> TakePolish::runPolishThenInsert(TakeFinishReach host, std::string finalTranscript,
                                                  std::string faithfulText,
                                                  std::optional<CapturedAudioSession> audio,
                                                  std::vector<DictionaryRule> dictionaryRules,
                                                  std::vector<LearnedCorrectionRule> appliedLearnedRules,
                                                  std::vector<Uuid> appliedRuleIDs, std::stop_token token) {
    // `this` lives inside the take, so this reference keeps both alive across the waits below.
    std::shared_ptr<Take> session = take_->shared_from_this();
    {
        const auto told = host.lockOrStop();
        session->noteAudioDuration(audio ? audio->capturedDurationSeconds() : 0.0);
        if (token.stop_requested() || !told->live().ownsTake(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::cleaning);
    }

    // The pass gets a copy of the faithful text and the rules themselves, which are not used again
    // here; `appliedRuleIDs` stays behind for the bookkeeping after the write.
    QCoro::Task<std::string> polishing =
        runCleanupPass(host, faithfulText, session->dictationRequest(), std::move(dictionaryRules),
                       std::move(appliedLearnedRules), token);
    std::string text = co_await std::move(polishing);
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<TakeField> insertion;
    bool expectsSwap = false;
    std::optional<QCoro::Task<void>> turn;
    {
        // A take that ended during the polish stops here, before it asks for a turn or touches the
        // field.
        const auto told = host.lock();
        if (!told || token.stop_requested() || !told->live().ownsTake(*session))
            throw CancellationError();
        session->report(*told, TakeActivity::inserting);
        // These are shared handles to the facilities themselves, so they stay usable across the
        // wait for the turn and the write, after the ports have been let go.
        clock = told->tools().clock;
        insertion = told->tools().insertion;
        // Read only now because the cleanup pass decides whether a repair is held. The write must
        // know beforehand that its text may be swapped later.
        expectsSwap = told->tools().preferences->deferredPolishEnabled() && session->holdsCleanupRepair();
        turn = told->insertion().turnToWrite(session);
    }
    co_await std::move(*turn);
    InsertionResult result = co_await session->writeAtRelease(
        insertion, clock, finalTranscript, text, TakeJournal::Road::polishThenInsert, expectsSwap);

    const Uuid sessionID = session->sessionID();
    std::optional<QCoro::Task<void>> finishing;
    {
        const auto told = host.lockOrStop();
        // For example, `focusChanged` stores the row as `textSaved`, while an outcome other than
        // these two stores it as `notNeeded`.
        const bool recoverable =
            result.outcome == InsertionOutcome::focusChanged || result.outcome == InsertionOutcome::failed;
        const RecoverabilityState recoverability =
            recoverable ? RecoverabilityState::textSaved : RecoverabilityState::notNeeded;
        DictationResult record = session->historyRow(finalTranscript, text, result.outcome, recoverability);
        // The field has been written: the row goes to History before a cancel, sleep, quit or a
        // newer dictation may end this one, so the text is never only in a field we lost track of.
        const bool stored = session->storeFirstRecord(record, *told);
        session->dropRecording();
        // The row is already stored by now, so even a take that ends here has History refreshed
        // before it stops.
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
        // A repair needs all three: a rejected first pass to mend, a receipt to find the written
        // text by, and the preference still on. The preference is read again after the write, so
        // it may differ from what `expectsSwap` said.
        if (session->holdsCleanupRepair() && result.receipt && deferredPolish) {
            PendingCleanupRepair pending = std::move(*session->takeCleanupRepair());
            // The receipt is marked as kept before the repair starts, since the repair outlasts
            // this step and needs it for the swap.
            session->keepReceiptForPolish(true);
            repairing = true;
            // The step holds the take, and with it this polish, while it runs.
            told->polish().startBackgroundPolish(
                sessionID, "background repair",
                [this, session, host, pending, text, finalTranscript, record](std::stop_token t) {
                    return repairInBackground(host, pending, text, finalTranscript, record, t);
                });
        } else {
            if (!session->holdsCleanupRepair()) {
                if (session->polishOutcome() == CleanupOutcome::applied && reached)
                    told->notice().setLastNotice(std::string(backgroundPolishRules::ultraApplied));
            } else {
                // Takes the repair off the take and discards it, as it cannot run. With the
                // preference off, the timings read "repair:skipped:disabled" and
                // "rejected:repair:skipped:disabled"; with it on but no receipt, they end in
                // "untrackable".
                session->takeCleanupRepair();
                const std::string why = deferredPolish ? "untrackable" : "disabled";
                session->noteTiming(&StageTimings::secondPassOutcome, "repair:skipped:" + why);
                session->noteTiming(&StageTimings::validationOutcome, "rejected:repair:skipped:" + why);
                if (reached)
                    told->notice().setLastNotice(
                        deferredPolish
                            ? "The editor could not verify a safe background replacement, so the "
                              "faithful local result was kept."
                            : "Background polish is disabled, so the faithful local result was kept.");
            }
            // The row is built anew because the take may have noted more since the first one was
            // stored. It replaces the stored row only while that row's final text is still `text`.
            // A take with a repair under way skips this block, so its latency and usage are not
            // reported here.
            DictationResult revised = session->historyRow(finalTranscript, text, result.outcome, recoverability);
            told->polish().replaceRecordIfUnchanged(revised, text);
            told->history().setLastResult(revised);
            told->history().recordDictationLatency(revised);
            told->history().reportUsage(revised, session->cleanupTokens());
        }

        // The watch compares against `text`, which a running repair may still replace in the
        // field, so it is not started here while one is under way.
        if (!repairing && result.receipt &&
            told->tools().preferences->automaticLearningEnabled())
            told->polish().observeCorrections(sessionID, *result.receipt, text, session->focusedTarget(),
                                              appliedRuleIDs);
        told->history().notifyHistoryChanged();
        // The finish is called while the ports are still held, but awaited only after the block
        // has let them go.
        finishing = finishTake(host);
    }
    co_await std::move(*finishing);
}

QCoro::Task<void>
TakePolish::finishTake(TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakeToolsPort> host) {
    return take_->finish(host);
}

void TakePolish::startBackgroundPolish(
    TakeReach<TakeHistoryPort, TakeNoticePort, TakeInsertionPort, TakeLivePort, TakePolishPort, TakeToolsPort>
        host,
    BackgroundJob job) {
    // With the program gone there is nothing to run the polish, so the call returns quietly
    // instead of throwing.
    const auto told = host.lock();
    if (!told)
        return;
    std::shared_ptr<Take> session = take_->shared_from_this();
    // The step holds the take, and with it this polish, while it runs.
    told->polish().startBackgroundPolish(
        session->sessionID(), "background polish",
        [this, session, host, job](std::stop_token t) { return runBackgroundPolish(host, job, t); });
}

} // namespace tolvane
