// A take's background polish: once a text the rules wrote first is in the field, its polish runs
// and may replace it there (or be offered, at Ultra), and its row is revised to match.
#include "dictation/TakePolish.h"

#include <algorithm>
#include <initializer_list>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "base/async/TaskHandle.h"
#include "dictation/BackgroundPolishRules.h"
#include "dictation/DictationPreferences.h"
#include "dictation/Take.h"
#include "dictation/TakeReach.h"

namespace tolvane {

namespace {

using SwapOutcome = std::optional<DeferredSwapResult>;

bool isLevel(CleanupLevel level, std::initializer_list<CleanupLevel> levels) {
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// The faithful swap's body: its value goes to `outcome`, which the polish waits on.
QCoro::Task<void> settleSwap(QCoro::Task<SwapOutcome> swap, Resolution<SwapOutcome> outcome) {
    // Each path resolves the outcome, because the polish waits on it: a swap that throws counts as
    // no swap result, not as a failure of the polish.
    try {
        SwapOutcome value = co_await std::move(swap);
        outcome.resolve(std::move(value));
    } catch (...) {
        outcome.resolve(std::nullopt);
    }
}

} // namespace

// Gives no value when the swap was not tried: the host had gone, the sleep threw, or a stop came
// during the delay. Otherwise it hands on what the field's swap reported.
QCoro::Task<std::optional<DeferredSwapResult>>
TakePolish::faithfulSwapAfterDelay(TakeReach<TakeToolsPort> host, std::string faithfulText,
                                   std::chrono::milliseconds delay, std::stop_token token) {
    // The shared pointer keeps the take alive across the suspensions below, and with it the record
    // that `noted` refers to.
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    if (host.expired())
        co_return std::nullopt;
    if (delay.count() > 0) {
        // The sleep source is copied out so that the host is not held locked during the wait and
        // may go away meanwhile.
        std::shared_ptr<SleepSource> sleeps = host.lock()->tools().sleeps;
        try {
            co_await sleeps->sleepFor(delay, token);
        } catch (...) {
            co_return std::nullopt;
        }
    }
    std::shared_ptr<TakeField> insertion;
    bool enabled = false;
    {
        // The host may have gone during the delay, so it is locked again. This is the last look at
        // the token: once the swap call below has begun, cancelling does not reach it. The inner
        // scope drops the lock before that call suspends.
        const auto told = host.lock();
        if (!told || token.stop_requested())
            co_return std::nullopt;
        insertion = told->tools().insertion;
        // Read after the delay, so a preference changed during the wait counts.
        enabled = told->tools().preferences->deferredPolishEnabled();
    }
    DeferredSwapResult swap = co_await insertion->swapInsertedText(
        session->sessionID(), faithfulText, noted.dictationRequest().cleanupLevel,
        DeferredSwapPurpose::finalTranscript, enabled);
    co_return swap;
}

// Returns the polished text with the swap result that describes the field. There are three routes:
// without a receipt only the polish runs; at medium or high with deferred polish on, the faithful
// swap waits out its delay while the polish runs; otherwise the faithful swap comes first and the
// polish follows.
QCoro::Task<std::pair<std::string, std::optional<DeferredSwapResult>>> TakePolish::postprocess(
    TakeReach<TakeNoticePort, TakeInsertionPort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
    BackgroundJob job, std::stop_token token) {
    using Result = std::pair<std::string, std::optional<DeferredSwapResult>>;
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    const CleanupLevel level = noted.dictationRequest().cleanupLevel;
    // Refers into `job`, a by-value parameter that lives in the coroutine frame, so it stays valid
    // across each suspension.
    const std::string& faithful = job.faithfulText;
    std::shared_ptr<TakeField> insertion;
    std::shared_ptr<ContinuousClockSource> clock;
    bool deferred = false;
    {
        const auto told = host.lockOrStop();
        insertion = told->tools().insertion;
        clock = told->tools().clock;
        deferred = told->tools().preferences->deferredPolishEnabled();
    }
    // The cleanup pass of a background polish, over the faithful text with the pre-pass's rules.
    const auto polishOf = [this, &job, host](std::stop_token stop) {
        // The cleanup pass takes its arguments by value, so the task owns copies and does not lean
        // on this lambda or on `job` once it is made.
        return runCleanupPass(host, job.faithfulText, take_->record({}).dictationRequest(),
                              job.dictionaryRules, job.appliedLearnedRules, std::move(stop));
    };

    // Without a receipt no swap is tried. The polish still runs, and the made-up swap result tells
    // why the field kept its text.
    if (!noted.landingReceipt()) {
        std::string polished = co_await polishOf(token);
        DeferredSwapResult none;
        none.outcome = noted.firstLandingOutcome() == InsertionOutcome::accessibilityReplacementUnverified
                           ? DeferredSwapOutcome::receiptUnverifiable
                           : DeferredSwapOutcome::strategyIneligible;
        Result result{std::move(polished), none};
        co_return result;
    }
    if (isLevel(level, {CleanupLevel::medium, CleanupLevel::high}) && deferred) {
        const auto& receipt = *noted.landingReceipt();
        // The delay counts from the moment the text landed, not from now, so time already spent
        // since then is taken into account.
        const double since = millisecondsBetween(receipt.insertedAt, clock->now());
        const auto delay = backgroundPolishRules::faithfulSwapDelay(since);
        Resolution<SwapOutcome> faithfulOutcome;
        // The swap task gets its own copy of the text and does not refer into this coroutine's
        // frame.
        const std::string faithfulCopy = job.faithfulText;
        // The swap holds the take, and with it this polish, while it runs.
        auto faithfulSwap = TaskHandle::start(
            [this, host, session, faithfulCopy, delay, faithfulOutcome](std::stop_token t) {
                return settleSwap(faithfulSwapAfterDelay(host, faithfulCopy, delay, t), faithfulOutcome);
            },
            "faithful swap");
        // The awaitable must be taken before the local handle is replaced on the next line. After
        // that, just the swap's side holds a handle that can resolve this value.
        auto faithfulValue = faithfulOutcome.value();
        faithfulOutcome = Resolution<SwapOutcome>();

        std::string polished;
        std::exception_ptr failure;
        // The exception is stored and not handled in place, because C++ forbids `co_await` inside
        // a catch handler and the faithful swap has to be awaited first.
        try {
            polished = co_await polishOf(token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || token.stop_requested() || host.expired()) {
            faithfulSwap.cancel();
            // Cancelling ends a swap still in its delay, but one already under way runs on.
            // Waiting here keeps the receipt from being released under a running swap.
            co_await std::move(faithfulValue);
            if (const auto told = host.lock())
                told->insertion().releaseInsertionReceipt(session->sessionID());
            // This pair is a placeholder: the caller sees the stop or the lost host for itself and
            // leaves before reading it.
            Result cancelled{faithful, std::nullopt};
            if (failure)
                std::rethrow_exception(failure);
            co_return cancelled;
        }
        // The faithful swap is cancelled after this one has answered, so it may still land in the
        // meantime. That is why both results are collected and `chosenSwap` picks the one to
        // report. Deferred polish was checked on entering this branch, hence the fixed `true`.
        DeferredSwapResult polishSwap = co_await insertion->swapInsertedText(session->sessionID(), polished, level,
                                                                             DeferredSwapPurpose::polish, true);
        faithfulSwap.cancel();
        SwapOutcome faithfulResult = co_await std::move(faithfulValue);
        Result result{std::move(polished), backgroundPolishRules::chosenSwap(polishSwap, faithfulResult)};
        co_return result;
    }
    // Raw, Clean, Refine without deferred polish and Ultra: the finalized text replaces the
    // early one first, then the polish runs (and is only offered, at Ultra).
    const bool enabled = isLevel(level, {CleanupLevel::medium, CleanupLevel::high}) ? false : deferred;
    // At medium or high this line is reached just when deferred polish is off, so `enabled` is
    // false there; at the other levels it follows the preference. The call is made either way, so
    // the caller gets an outcome to record.
    DeferredSwapResult swap = co_await insertion->swapInsertedText(session->sessionID(), faithful, level,
                                                                   DeferredSwapPurpose::finalTranscript, enabled);
    // The caller catches this, finds the host gone too and returns without touching any port.
    if (host.expired())
        throw CancellationError();
    std::string polished = co_await polishOf(token);
    Result result{std::move(polished), swap};
    co_return result;
}

// Runs the polish, then settles the books: timings, history row, usage, notices, learning and
// receipt, in that order. A lost host ends it without any of this; a stop or an error just
// releases the receipt and reports the end.
QCoro::Task<void> TakePolish::runBackgroundPolish(Reach host, BackgroundJob job, std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    if (host.expired())
        co_return;
    const Uuid sessionID = session->sessionID();
    std::pair<std::string, std::optional<DeferredSwapResult>> outcome;
    bool cancelled = false;
    try {
        // `job` is passed as a copy, since its texts and rule ids are needed again below.
        outcome = co_await postprocess(host, job, token);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        // Nothing of a broken pass is worth recording; the inserted text stays as it is.
        static const Logger log("dictation");
        log.error(std::string("background polish ended early: ") + error.what());
        cancelled = true;
    }
    const auto told = host.lock();
    if (!told)
        co_return;
    // The row written with the early text is left alone here: no revision, no usage report and no
    // learning.
    if (cancelled || token.stop_requested()) {
        told->insertion().releaseInsertionReceipt(sessionID);
        endBackgroundPolish(*told);
        co_return;
    }
    const std::string& polished = outcome.first;
    const std::optional<DeferredSwapResult>& swap = outcome.second;
    const std::string& faithful = job.faithfulText;
    const CleanupLevel level = noted.dictationRequest().cleanupLevel;

    const std::string inField = backgroundPolishRules::textInField(swap, noted.firstLandedText(),
                                                                   noted.firstLandingOutcome(), faithful);
    // An accepted polish counts as applied just when the field shows exactly that text. This
    // correction has to come before the history row and the notice below, which are built from the
    // record.
    if (noted.polishOutcome() == CleanupOutcome::applied && inField != polished)
        noted.noteCleanupOutcome(CleanupOutcome::acceptedNotInserted);
    if (swap) {
        noted.noteTiming(&StageTimings::deferredSwapOutcome, swap->outcome);
        if (swap->outcome == DeferredSwapOutcome::applied) {
            noted.noteTiming(&StageTimings::deferredSwapMilliseconds, swap->latencyMilliseconds);
            // Counted from the early text's arrival: the swapped-in text is the one that stays.
            const std::optional<double> inserted = noted.stageTimings().releaseToInsertionMilliseconds;
            // For example, a text inserted 400 ms after release and swapped with a latency of 900
            // ms gives 1300 ms.
            if (inserted && swap->latencyMilliseconds)
                noted.noteTiming(&StageTimings::releaseToStayingTextMilliseconds,
                                 *inserted + *swap->latencyMilliseconds);
        } else
            noted.noteTiming(&StageTimings::deferredSwapMilliseconds, std::nullopt);
        // An offer needs a polish that differs from the faithful text and a field where the swap
        // counts as done. Offering also marks the receipt as kept, which the notice and the
        // release below read.
        if (level == CleanupLevel::ultra && polished != faithful && backgroundPolishRules::swapped(swap))
            offerUltraPolish(*told, polished);
    }

    const std::string kept = backgroundPolishRules::textForHistory(swap, noted.firstLandedText(),
                                                                   noted.firstLandingOutcome(), faithful);
    DictationResult revised = noted.historyRow(job.finalTranscript, kept, job.record.insertionOutcome,
                                               job.record.recoverabilityState);
    // The answer has three states: no value brings the notice that history was not updated, false
    // leaves the last result and the history view as they are, and true refreshes both.
    const std::optional<bool> written = told->polish().replaceRecordIfUnchanged(revised, faithful);
    if (!written)
        told->notice().setLastNotice(std::string(backgroundPolishRules::historyNotUpdated));
    const bool replaced = written.value_or(false);
    if (!job.appliedRuleIDs.empty())
        told->polish().recordRuleApplications(job.appliedRuleIDs);
    // Latency and usage are reported even when the row was not replaced, because the model pass
    // took place regardless.
    told->history().recordDictationLatency(revised);
    told->history().reportUsage(revised, session->cleanupTokens());
    if (replaced) {
        told->history().setLastResult(revised);
        if (auto notice = backgroundPolishRules::outcomeNotice(noted.stageTimings(), noted.polishOutcome(),
                                                               level, polished != faithful,
                                                               noted.keepsReceiptForUltraOffer())) {
            // The field lacks words the user said: said in the pill too, unless the next take
            // has the pill by now (the menu keeps the notice).
            if (*notice == backgroundPolishRules::finalTextOnlyInHistory)
                told->notice().noteFinishingTakeEnding(*notice, true);
            else
                told->notice().setLastNotice(std::move(*notice));
        }
        told->history().notifyHistoryChanged();
    }
    // Correction learning needs the receipt, so it has to be set up before the release below.
    if (noted.landingReceipt() && told->tools().preferences->automaticLearningEnabled()) {
        const auto observed =
            backgroundPolishRules::observedText(noted.isVoiceEdit(), noted.firstLandingOutcome(), swap,
                                                noted.stageTimings().usedVolatileInsert, faithful);
        if (observed)
            told->polish().observeCorrections(sessionID, *noted.landingReceipt(), *observed,
                                              noted.focusedTarget(), job.appliedRuleIDs);
    }
    noted.keepReceiptForPolish(false);
    // An open Ultra offer keeps the receipt past the end of this pass; in the other cases it is
    // released here.
    if (!noted.keepsReceiptForUltraOffer())
        told->insertion().releaseInsertionReceipt(sessionID);
    endBackgroundPolish(*told);
}

// Shared by the polish and the repair. The record's hold on the receipt is cleared before the port
// learns that the pass has ended; releasing the receipt itself is left to the caller.
void TakePolish::endBackgroundPolish(TakePolishPort& polishes) {
    take_->record({}).keepReceiptForPolish(false);
    polishes.endBackgroundPolish(take_->sessionID());
}

// The mark is set before the port is called, so the end of the pass already sees that the receipt
// must stay.
void TakePolish::offerUltraPolish(TakePolishPort& polishes, std::string text) {
    take_->record({}).keepReceiptForUltraOffer();
    polishes.offerUltraPolish(take_->sessionID(), std::move(text));
}

void TakePolish::startBackgroundPolish(Reach host, BackgroundJob job) {
    const auto told = host.lock();
    if (!told)
        return;
    std::shared_ptr<Take> session = take_->shared_from_this();
    // The step holds the take, and with it this polish, while it runs.
    told->polish().startBackgroundPolish(
        session->sessionID(), "background polish",
        [this, session, host, job](std::stop_token t) { return runBackgroundPolish(host, job, t); });
}

// Goes through the same port call as a polish, so a repair has to finish through
// `endBackgroundPolish` as well. `insertedText` is what the field and the row hold now; `rawText`
// goes into the revised row.
void TakePolish::startRepair(Reach host, PendingCleanupRepair pending, std::string insertedText,
                             std::string rawText, DictationResult record) {
    const auto told = host.lock();
    if (!told)
        return;
    std::shared_ptr<Take> session = take_->shared_from_this();
    // The step holds the take, and with it this polish, while it runs.
    told->polish().startBackgroundPolish(
        session->sessionID(), "background repair",
        [this, session, host, pending, insertedText, rawText, record](std::stop_token t) {
            return repairInBackground(host, pending, insertedText, rawText, record, t);
        });
}

} // namespace tolvane
