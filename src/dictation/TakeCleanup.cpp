// A take's cleanup pass, the validator's judgement of it and the compact repair of a rejected
// first pass, in the foreground or once its faithful text is in the field.
#include "dictation/TakePolish.h"

#include <exception>

#include "base/Enum.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "dictation/CleanupAccounting.h"
#include "dictation/CleanupRepair.h"
#include "dictation/DictationPreferences.h"
#include "dictation/DictationSession.h"
#include "dictation/Take.h"
#include "dictation/TakeReach.h"

namespace tolvane {

namespace {

constexpr const char* foregroundFailureNotice =
    "Ultra could not safely preserve the original meaning, so the faithful local result was used.";

} // namespace

// Returns the text to use: the provider's if the validator accepts it or its repair, otherwise
// `source`. Provider trouble therefore does not surface as an error; a `CancellationError` tells
// the caller that the take was stopped or the host has gone.
QCoro::Task<std::string>
TakePolish::runCleanupPass(TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
                           std::string source, DictationRequest request,
                           std::vector<DictionaryRule> dictionaryRules,
                           std::vector<LearnedCorrectionRule> learnedRules, std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    std::shared_ptr<ContinuousClockSource> clock;
    std::string model;
    {
        const auto told = host.lockOrStop();
        // The model in effect depends on the local-only preference as well as on the request, so
        // the choice between provider and rules below must use this value and not the requested
        // id.
        model = cleanupAccounting::effectiveCleanupModel(request.cleanupModelID,
                                                         told->tools().preferences->localOnly());
        if (!cleanupAccounting::runsProvider(request.cleanupLevel, model)) {
            noted.noteRulesOnlyPolish(request.cleanupLevel);
            co_return source;
        }
        clock = told->tools().clock;
    }

    // Taken before the provider is looked up, so the lookup counts towards the pass's time.
    const ContinuousInstant start = clock->now();
    std::shared_ptr<CleanupProvider> provider;
    std::optional<CleanupResult> answered;
    // The lookup sits inside the try as well: a provider that can't be had ends like one that
    // fails to answer, with the faithful text.
    try {
        provider = host.lockOrStop()->polish().cleanupProvider(model);
        CleanupRequest call = cleanupAccounting::polishRequest(source, request.cleanupLevel, request.style,
                                                               request.writingProfile, request.context, dictionaryRules);
        // The session's stop abandons a provider that never answers; the call is left behind.
        CleanupResult result = co_await cleanupRepair::cleanupAbandonable(provider, std::move(call), token);
        answered = std::move(result);
    } catch (...) {
        // The catch takes in everything, cancellation included, so a requested stop has to be told
        // apart here. Without this a stopped take would be booked as an unavailable model.
        if (token.stop_requested())
            throw CancellationError();
        // Whatever failed, the faithful text goes in; the error itself is not the user's business.
    }
    // Also covers a host lost inside the try, whose exception the catch above swallowed.
    if (host.expired())
        throw CancellationError();
    const double elapsed = millisecondsBetween(start, clock->now());
    if (!answered) {
        noted.noteCleanupUnanswered(model, source,
                                    static_cast<std::int64_t>(request.context.characterCount()), elapsed);
        host.lockOrStop()->notice().setLastNotice(
            "Cleanup model was unavailable. The faithful local result was used.");
        co_return source;
    }
    // A provider's bytes are outside data: nothing downstream may meet broken UTF-8.
    answered->text = text::repairedUtf8(answered->text);
    // The elapsed time is passed twice, as the whole first pass and as the provider's share,
    // because this route measures just one span. `source` is copied, as it is the text to fall
    // back on.
    QCoro::Task<std::string> validating = validateCleanupResult(host, std::move(*answered), provider, source,
                                                                std::move(request), std::move(learnedRules), elapsed,
                                                                elapsed, token);
    std::string text = co_await std::move(validating);
    co_return text;
}

// Judges the provider's text against the faithful one. Accepted text is returned as it is. A
// repairable rejection is either repaired within this call or parked for later while the faithful
// text is returned. Any other rejection returns the faithful text with a notice.
QCoro::Task<std::string> TakePolish::validateCleanupResult(
    TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host, CleanupResult firstResult,
    std::shared_ptr<CleanupProvider> provider, std::string faithfulText, DictationRequest request,
    std::vector<LearnedCorrectionRule> protectedRules, double firstPassMilliseconds,
    double firstPassProviderMilliseconds, std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    // Noted before judging, so rejected passes have their timings too.
    noted.noteTiming(&StageTimings::cleanupFirstPassMilliseconds, firstPassMilliseconds);
    noted.noteTiming(&StageTimings::cleanupFirstPassProviderMilliseconds, firstPassProviderMilliseconds);
    noted.noteTiming(&StageTimings::cleanupPassCount, 1);
    std::shared_ptr<TakeField> insertion;
    // An optional outside the block lets the judgement outlive the locked host; the reference
    // taken below points into it and is valid for the rest of the coroutine.
    std::optional<CleanupJudgement> judged;
    {
        const auto told = host.lockOrStop();
        judged = cleanupRepair::judge(faithfulText, firstResult.text, request.cleanupLevel, protectedRules,
                                      *told->tools().clock);
        insertion = told->tools().insertion;
    }
    const CleanupJudgement& judgement = *judged;
    noted.noteTiming(&StageTimings::validationMilliseconds, judgement.validationMilliseconds);

    if (judgement.tag.accepted) {
        std::string output = firstResult.text;
        // After a stop the text is returned but not booked as applied. The background polish
        // checks its token after this pass and drops the text.
        if (token.stop_requested())
            co_return output;
        noted.noteFirstPassJudged(firstResult, firstPassMilliseconds, CleanupOutcome::applied,
                                  noted.stageTimings().validationOutcome.value_or("accepted"));
        co_return output;
    }

    // The category may be missing even on a rejection; then nothing is counted, and `isRepairable`
    // gets the empty value to decide on.
    const auto category = judgement.tag.category;
    if (category)
        host.lockOrStop()->polish().recordCleanupReject(*category);
    if (cleanupRepair::isRepairable(category, faithfulText)) {
        // Asked before the host is locked, so no lock is held across the suspension. The session
        // check below then reflects the state after the wait.
        const bool verifiable = co_await insertion->canVerifyReplacement(noted.focusedTarget());
        bool background = false;
        {
            const auto told = host.lockOrStop();
            // Only a live dictation can insert the faithful text first and swap the repair in.
            background = request.cleanupLevel == CleanupLevel::ultra &&
                         told->tools().preferences->deferredPolishEnabled() && verifiable &&
                         told->live().isCurrentSession(*session);
        }
        // Foreground here means that this pass waits for the repair. It also happens inside a
        // background polish, and at each level below Ultra, since all four conditions above must
        // hold for a deferred repair.
        if (!background) {
            QCoro::Task<std::string> repairing = repairInForeground(
                host, std::move(firstResult), provider, faithfulText, std::move(request), std::move(protectedRules),
                cleanupRepair::failedLock(judgement.verdict), judgement.verdict.reason, firstPassMilliseconds);
            std::string repaired = co_await std::move(repairing);
            co_return repaired;
        }
        // Gathers copies of all that the repair needs, because this coroutine ends before the
        // repair starts. The first pass's time goes along, since the repair's budget is worked out
        // from it.
        PendingCleanupRepair pending;
        pending.firstResult = firstResult;
        pending.provider = provider;
        pending.deterministicSource = faithfulText;
        pending.request = request;
        pending.protectedRules = protectedRules;
        pending.failedLock = cleanupRepair::failedLock(judgement.verdict);
        pending.blockingFirstPassMilliseconds = firstPassMilliseconds;
        noted.holdCleanupRepair(std::move(pending));
        // The first result is booked now, as rejected, so that the take has a complete record
        // while the repair is outstanding. `repairInBackground` later passes 1 to
        // `noteCleanupRepair` to account for it.
        noted.noteFirstPassJudged(firstResult, firstPassMilliseconds, CleanupOutcome::rejected,
                                  judgement.tag.tag + ";repair:pending");
        noted.noteTiming(&StageTimings::secondPassOutcome, "repair:pending");
        host.lockOrStop()->notice().setLastNotice(
            "The first Ultra edit could not safely preserve meaning. A faithful local version is being "
            "inserted while one compact repair runs in the background.");
        co_return faithfulText;
    }

    noted.noteFirstPassJudged(firstResult, firstPassMilliseconds, CleanupOutcome::rejected,
                              judgement.tag.tag);
    const auto told = host.lockOrStop();
    // The tag can reject a text that the verdict accepts. That is the case of a learned correction
    // undone: it gets its own notice and no recorded refusal. If the verdict rejects without
    // giving a reason, the notice reads "Cleanup was rejected because it changed too much."
    if (!judgement.verdict.accepted) {
        const std::string reason = judgement.verdict.reason.value_or("it changed too much");
        told->notice().setLastNotice("Cleanup was rejected because " + reason +
                                     ". The faithful local result was used.");
        recordPolishRefusal(*told, request.cleanupLevel, reason);
    } else {
        told->notice().setLastNotice(
            "Cleanup tried to undo a learned correction. Your saved wording was kept.");
    }
    co_return faithfulText;
}

// Makes at most one second pass and returns its text if accepted, else the faithful text. It has
// no stop token: after the wait just a lost host cancels it, and a requested stop is left for the
// callers to notice.
QCoro::Task<std::string>
TakePolish::repairInForeground(TakeReach<TakeNoticePort, TakeLivePort, TakePolishPort, TakeToolsPort> host,
                               CleanupResult firstResult, std::shared_ptr<CleanupProvider> provider,
                               std::string faithfulText, DictationRequest request,
                               std::vector<LearnedCorrectionRule> protectedRules, std::string failedLock,
                               std::optional<std::string> firstReason, double firstPassMilliseconds) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<SleepSource> sleeps;
    {
        const auto told = host.lockOrStop();
        clock = told->tools().clock;
        sleeps = told->tools().sleeps;
    }
    // Stands as the result when the first pass leaves no budget for a second, so the code below
    // handles a skipped repair like a failed one.
    CleanupRepairResolution resolution = cleanupRepair::skipped(firstResult);
    if (const auto budget = cleanupRepair::foregroundBudget(firstPassMilliseconds)) {
        CleanupRequest repair = cleanupRepair::repairRequest(faithfulText, request.cleanupLevel, request.style,
                                                             request.writingProfile, firstResult.text, failedLock);
        const ContinuousInstant start = clock->now();
        CleanupSecondPassAttempt attempt =
            co_await cleanupRepair::raceSecondPass(provider, std::move(repair), *budget, sleeps);
        if (host.expired())
            throw CancellationError();
        // The second answer is outside data like the first, and must be mended before `resolve`
        // judges it.
        if (attempt.result)
            attempt.result->text = text::repairedUtf8(attempt.result->text);
        resolution = cleanupRepair::resolve(attempt, firstResult, provider->model().id, faithfulText,
                                            request.cleanupLevel, protectedRules, millisecondsBetween(start, clock->now()),
                                            *clock);
    }

    // Locked afresh after the wait. Nothing below suspends, so the lock can be held to the end.
    const auto told = host.lockOrStop();
    // The 0 fits this route, where the first result was not booked through `noteFirstPassJudged`;
    // the background route has booked it and passes 1.
    noted.noteCleanupRepair(resolution, 0, firstPassMilliseconds);
    noted.noteTiming(&StageTimings::secondPassOutcome, resolution.outcome);
    if (resolution.rejectCategory)
        told->polish().recordCleanupReject(*resolution.rejectCategory);
    if (!resolution.acceptedResult) {
        noted.noteCleanupOutcome(CleanupOutcome::rejected);
        told->notice().setLastNotice(foregroundFailureNotice);
        // The refusal gives the first pass's reason, not the repair's, with a general wording when
        // there was none.
        recordPolishRefusal(*told, request.cleanupLevel, firstReason.value_or("it could change meaning"));
        co_return faithfulText;
    }
    noted.noteCleanupOutcome(CleanupOutcome::applied);
    std::string repaired = resolution.acceptedResult->text;
    co_return repaired;
}

// Runs once the faithful text is in the field: second pass, swap, then the row and the notices.
// Where the host has gone it returns without more ado; where it is still there, each exit releases
// the receipt and ends the pass.
QCoro::Task<void> TakePolish::repairInBackground(
    TakeReach<TakeHistoryPort, TakeNoticePort, TakeInsertionPort, TakePolishPort, TakeToolsPort> host,
    PendingCleanupRepair pending, std::string insertedText, std::string rawText, DictationResult record,
    std::stop_token token) {
    std::shared_ptr<Take> session = take_->shared_from_this();
    TakeRecord& noted = session->record({});
    const Uuid sessionID = session->sessionID();
    std::shared_ptr<ContinuousClockSource> clock;
    std::shared_ptr<SleepSource> sleeps;
    {
        const auto told = host.lock();
        if (!told)
            co_return;
        clock = told->tools().clock;
        sleeps = told->tools().sleeps;
    }
    const CleanupLevel level = pending.request.cleanupLevel;
    // Kept if the budget is empty; the steps below then take the path of a repair that was not
    // accepted.
    CleanupRepairResolution resolution = cleanupRepair::skipped(pending.firstResult);
    if (const auto budget = cleanupRepair::backgroundBudget(pending.blockingFirstPassMilliseconds)) {
        CleanupRequest repair = cleanupRepair::repairRequest(pending.deterministicSource, level, pending.request.style,
                                                             pending.request.writingProfile, pending.firstResult.text,
                                                             pending.failedLock);
        const ContinuousInstant start = clock->now();
        CleanupSecondPassAttempt attempt =
            co_await cleanupRepair::raceSecondPass(pending.provider, std::move(repair), *budget, sleeps);
        if (host.expired())
            co_return;
        if (attempt.result)
            attempt.result->text = text::repairedUtf8(attempt.result->text);
        resolution = cleanupRepair::resolve(attempt, pending.firstResult, pending.provider->model().id,
                                            pending.deterministicSource, level, pending.protectedRules,
                                            millisecondsBetween(start, clock->now()), *clock);
    }
    std::shared_ptr<TakeField> insertion;
    bool enabled = false;
    {
        const auto told = host.lock();
        if (!told)
            co_return;
        // The stop is checked before anything of the repair is recorded, so a stopped repair
        // leaves the record and the field as they were. The token is not read again after this, so
        // a later stop does not hold back the swap.
        if (token.stop_requested()) {
            told->insertion().releaseInsertionReceipt(sessionID);
            endBackgroundPolish(*told);
            co_return;
        }

        // The first result was booked when the repair became pending.
        noted.noteCleanupRepair(resolution, 1, pending.blockingFirstPassMilliseconds);
        if (resolution.rejectCategory)
            told->polish().recordCleanupReject(*resolution.rejectCategory);
        insertion = told->tools().insertion;
        enabled = told->tools().preferences->deferredPolishEnabled();
    }

    // Stays the inserted text unless the repair really gets into the field, so the history row
    // matches what the user sees.
    std::string finalText = insertedText;
    bool swappedIn = false;
    if (!resolution.acceptedResult) {
        noted.noteTiming(&StageTimings::deferredSwapMilliseconds, std::nullopt);
        // No swap is tried on this path. The outcome is still noted, so that the timings tell a
        // refused text from a swap that failed.
        noted.noteTiming(&StageTimings::deferredSwapOutcome, DeferredSwapOutcome::validationRejected);
        noted.noteCleanupOutcome(CleanupOutcome::rejected);
        noted.noteTiming(&StageTimings::secondPassOutcome, resolution.outcome + ";swap:validationRejected");
    } else {
        // The level is fixed because a repair is parked just for Ultra requests. The result is
        // awaited with no host locked, hence the check that follows.
        DeferredSwapResult swap = co_await insertion->swapInsertedText(
            sessionID, resolution.acceptedResult->text, CleanupLevel::ultra, DeferredSwapPurpose::ultraPolish, enabled);
        if (host.expired())
            co_return;
        noted.noteTiming(&StageTimings::deferredSwapOutcome, swap.outcome);
        if (swap.outcome == DeferredSwapOutcome::applied)
            noted.noteTiming(&StageTimings::deferredSwapMilliseconds, swap.latencyMilliseconds);
        else
            noted.noteTiming(&StageTimings::deferredSwapMilliseconds, std::nullopt);
        // `notNeeded` counts as swapped in too, though it has no latency: the time is noted for
        // `applied` alone.
        swappedIn =
            swap.outcome == DeferredSwapOutcome::applied || swap.outcome == DeferredSwapOutcome::notNeeded;
        if (swappedIn) {
            noted.noteCleanupOutcome(CleanupOutcome::applied);
            noted.noteTiming(&StageTimings::secondPassOutcome, "accepted:repair:applied");
            finalText = resolution.acceptedResult->text;
        } else {
            // A repair that passed validation but missed the field is booked as rejected, and the
            // suffix names the swap's outcome. A resolution of "x" with a swap outcome spelled "y"
            // gives "x;swap:y".
            noted.noteCleanupOutcome(CleanupOutcome::rejected);
            noted.noteTiming(&StageTimings::secondPassOutcome,
                             resolution.outcome + ";swap:" + rawString(swap.outcome));
        }
    }

    const auto told = host.lock();
    if (!told)
        co_return;
    // Built after the outcomes above are noted, since the row is made from the record. The
    // insertion outcome and recoverability are carried over from the first row.
    DictationResult revised =
        noted.historyRow(rawText, finalText, record.insertionOutcome, record.recoverabilityState);
    // A missing answer is treated like false. The last result, latency and usage are updated
    // either way; just the history notification depends on the replacement.
    const bool replaced = told->polish().replaceRecordIfUnchanged(revised, insertedText).value_or(false);
    told->history().setLastResult(revised);
    told->history().recordDictationLatency(revised);
    told->history().reportUsage(revised, session->cleanupTokens());
    if (replaced)
        told->history().notifyHistoryChanged();
    // Three endings to tell apart: repaired and in the field, no accepted repair, and an accepted
    // repair that could not be swapped in.
    if (swappedIn)
        told->notice().setLastNotice("Ultra polish repaired and applied in the background.");
    else if (!resolution.acceptedResult)
        told->notice().setLastNotice(
            "Ultra could not safely preserve the original meaning, so the faithful local text was kept.");
    else
        told->notice().setLastNotice(
            "Ultra finished after the safe replacement window, so the faithful local text was kept.");
    // Unlike the polish, a repair makes no offer to be taken up later, so the receipt is released
    // whatever the outcome.
    told->insertion().releaseInsertionReceipt(sessionID);
    endBackgroundPolish(*told);
}

void TakePolish::recordPolishRefusal(const HeldPorts<TakeLivePort, TakePolishPort>& told, CleanupLevel level,
                                     std::string reason) {
    // A live dictation shows its refusal when it completes; a background pass has no
    // completion of its own to wait for, so it shows the held-back state now.
    const bool whenTakeEnds = told.live().isCurrentSession(*take_) && !take_->terminating();
    // The flag is true when this take is the current session and is not terminating. If either
    // fails, the refusal is passed on to be shown at once.
    told.polish().recordPolishRefusal(PolishRefusal{level, std::move(reason)}, whenTakeEnds);
}

} // namespace tolvane
