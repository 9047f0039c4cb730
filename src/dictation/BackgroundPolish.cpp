#include "dictation/DictationController.h"

#include <algorithm>
#include <initializer_list>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "dictation/BackgroundPolishRules.h"
#include "storage/LocalStore.h"

namespace tolvane {

namespace {

using SwapOutcome = std::optional<DeferredSwapResult>;

bool isLevel(CleanupLevel level, std::initializer_list<CleanupLevel> levels) {
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// The cleanup pass of a background polish, over the faithful text with the pre-pass's rules.
QCoro::Task<std::string> polishOf(DictationController& controller, const DictationController::PostprocessingJob& job,
                                  std::stop_token token) {
    return controller.runCleanupPass(job.faithfulText, job.session->request, job.dictionaryRules,
                                     job.appliedLearnedRules, job.session, std::move(token));
}

} // namespace

QCoro::Task<std::optional<DeferredSwapResult>>
DictationController::faithfulSwapAfterDelay(QPointer<DictationController> self, std::shared_ptr<ActiveSession> session,
                                            std::string faithfulText, std::chrono::milliseconds delay,
                                            std::stop_token token) {
    if (!self)
        co_return std::nullopt;
    if (delay.count() > 0) {
        std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
        try {
            co_await sleeps->sleepFor(delay, token);
        } catch (...) {
            co_return std::nullopt;
        }
    }
    if (!self || token.stop_requested())
        co_return std::nullopt;
    std::shared_ptr<TextInsertionService> insertion = self->services_.insertion;
    const bool enabled = self->services_.preferences->deferredPolishEnabled();
    DeferredSwapResult swap = co_await insertion->swapInsertedText(session->sessionID(), faithfulText,
                                                                   session->request.cleanupLevel,
                                                                   DeferredSwapPurpose::finalTranscript, enabled);
    co_return swap;
}

namespace {

// The faithful swap's body: its value goes to `outcome`, which the polish waits on.
QCoro::Task<void> settleSwap(QCoro::Task<SwapOutcome> swap, Resolution<SwapOutcome> outcome) {
    try {
        SwapOutcome value = co_await std::move(swap);
        outcome.resolve(std::move(value));
    } catch (...) {
        outcome.resolve(std::nullopt);
    }
}

} // namespace

QCoro::Task<std::pair<std::string, std::optional<DeferredSwapResult>>>
DictationController::postprocess(QPointer<DictationController> self, PostprocessingJob job, std::stop_token token) {
    using Result = std::pair<std::string, std::optional<DeferredSwapResult>>;
    std::shared_ptr<ActiveSession> session = job.session;
    const CleanupLevel level = session->request.cleanupLevel;
    const std::string& faithful = job.faithfulText;
    std::shared_ptr<TextInsertionService> insertion = self->services_.insertion;

    if (!session->insertionReceipt) {
        std::string polished = co_await polishOf(*self, job, token);
        DeferredSwapResult none;
        none.outcome = session->initialInsertionOutcome == InsertionOutcome::accessibilityReplacementUnverified
                           ? DeferredSwapOutcome::receiptUnverifiable
                           : DeferredSwapOutcome::strategyIneligible;
        Result result{std::move(polished), none};
        co_return result;
    }
    const bool deferred = self->services_.preferences->deferredPolishEnabled();
    if (isLevel(level, {CleanupLevel::medium, CleanupLevel::high}) && deferred) {
        const auto& receipt = *session->insertionReceipt;
        const double since = millisecondsBetween(receipt.insertedAt, self->services_.clock->now());
        const auto delay = backgroundPolishRules::faithfulSwapDelay(since);
        Resolution<SwapOutcome> faithfulOutcome;
        const std::string faithfulCopy = job.faithfulText;
        auto faithfulSwap = TaskHandle::start(
            [self, session, faithfulCopy, delay, faithfulOutcome](std::stop_token t) {
                return settleSwap(faithfulSwapAfterDelay(self, session, faithfulCopy, delay, t), faithfulOutcome);
            },
            "faithful swap");
        auto faithfulValue = faithfulOutcome.value();
        faithfulOutcome = Resolution<SwapOutcome>();

        std::string polished;
        std::exception_ptr failure;
        try {
            polished = co_await polishOf(*self, job, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || token.stop_requested() || !self) {
            faithfulSwap.cancel();
            co_await std::move(faithfulValue);
            if (self)
                self->releaseInsertionReceipt(session->sessionID());
            Result cancelled{faithful, std::nullopt};
            if (failure)
                std::rethrow_exception(failure);
            co_return cancelled;
        }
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
    DeferredSwapResult swap = co_await insertion->swapInsertedText(session->sessionID(), faithful, level,
                                                                   DeferredSwapPurpose::finalTranscript, enabled);
    if (!self)
        throw CancellationError();
    std::string polished = co_await polishOf(*self, job, token);
    Result result{std::move(polished), swap};
    co_return result;
}

QCoro::Task<void> DictationController::runPostprocessing(QPointer<DictationController> self, PostprocessingJob job,
                                                         std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<ActiveSession> session = job.session;
    std::pair<std::string, std::optional<DeferredSwapResult>> outcome;
    bool cancelled = false;
    try {
        outcome = co_await postprocess(self, job, token);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        // Nothing of a broken pass is worth recording; the inserted text stays as it is.
        static const Logger log("dictation");
        log.error(std::string("background polish ended early: ") + error.what());
        cancelled = true;
    }
    if (!self)
        co_return;
    if (cancelled || token.stop_requested()) {
        self->releaseInsertionReceipt(job.sessionID);
        self->endPostprocessing(*session);
        co_return;
    }
    const std::string& polished = outcome.first;
    const std::optional<DeferredSwapResult>& swap = outcome.second;
    const std::string& faithful = job.faithfulText;
    const CleanupLevel level = session->request.cleanupLevel;

    const std::string inField = backgroundPolishRules::textInField(swap, session->initialInsertedText,
                                                                  session->initialInsertionOutcome, faithful);
    if (session->cleanupOutcome == CleanupOutcome::applied && inField != polished)
        session->cleanupOutcome = CleanupOutcome::acceptedNotInserted;
    if (swap) {
        session->timings.deferredSwapOutcome = swap->outcome;
        if (swap->outcome == DeferredSwapOutcome::applied) {
            session->timings.deferredSwapMilliseconds = swap->latencyMilliseconds;
            // Counted from the early text's arrival: the swapped-in text is the one that stays.
            if (session->timings.releaseToInsertionMilliseconds && swap->latencyMilliseconds)
                session->timings.releaseToStayingTextMilliseconds =
                    *session->timings.releaseToInsertionMilliseconds + *swap->latencyMilliseconds;
        } else
            session->timings.deferredSwapMilliseconds.reset();
        if (level == CleanupLevel::ultra && polished != faithful && backgroundPolishRules::swapped(swap))
            self->makeUltraPolishOffer(*session, polished);
    }

    const std::string kept = backgroundPolishRules::textForHistory(swap, session->initialInsertedText,
                                                                   session->initialInsertionOutcome, faithful);
    DictationResult revised = session->historyRow(job.finalTranscript, kept, job.record.insertionOutcome,
                                                  job.record.recoverabilityState);
    const std::optional<bool> written = self->replaceRecordIfUnchanged(revised, faithful);
    if (!written)
        self->setLastNotice(backgroundPolishRules::historyNotUpdated);
    const bool replaced = written.value_or(false);
    if (!job.appliedRuleIDs.empty()) {
        try {
            self->services_.store->library().recordRuleApplications(job.appliedRuleIDs,
                                                                    self->services_.wallClock->now());
            self->notifyPersonalizationChanged();
        } catch (const std::exception&) {
            // Only the application count is lost.
        }
    }
    self->services_.latency->recordDictationLatency(revised);
    self->reportUsage(revised, session->cleanupUsage);
    if (replaced) {
        self->setLastResult(revised);
        if (auto notice = backgroundPolishRules::outcomeNotice(session->timings, session->cleanupOutcome, level,
                                                               polished != faithful,
                                                               session->preservesReceiptForUltraOffer)) {
            // The field lacks words the user said: said in the pill too, unless the next take
            // has the pill by now (the menu keeps the notice).
            if (*notice == backgroundPolishRules::finalTextOnlyInHistory && !self->isLive() &&
                !self->currentSessionID())
                self->noteTakeEnding(*notice, true);
            else
                self->setLastNotice(std::move(*notice));
        }
        self->notifyHistoryChanged();
    }
    if (session->insertionReceipt && self->services_.preferences->automaticLearningEnabled()) {
        const auto observed = backgroundPolishRules::observedText(
            session->voiceEditSelection.has_value(), session->initialInsertionOutcome, swap,
            session->timings.usedVolatileInsert, faithful);
        if (observed)
            self->startCorrectionObservation(*session, *session->insertionReceipt, *observed, job.appliedRuleIDs);
    }
    session->preservesReceiptForPostprocessing = false;
    if (!session->preservesReceiptForUltraOffer)
        self->releaseInsertionReceipt(job.sessionID);
    self->endPostprocessing(*session);
}

void DictationController::endPostprocessing(ActiveSession& session) {
    session.preservesReceiptForPostprocessing = false;
    if (postprocessingTasks_.erase(session.sessionID()) > 0)
        emit changed(Field::postprocessingTasks);
}

void DictationController::makeUltraPolishOffer(ActiveSession& session, std::string text) {
    UltraPolishOffer offer{session.sessionID(), std::move(text), services_.wallClock->now()};
    session.preservesReceiptForUltraOffer = true;
    // The replaced offer's receipt has no owner any more.
    if (pendingUltraPolishOffer_ && pendingUltraPolishOffer_->sessionID != offer.sessionID)
        releaseInsertionReceipt(pendingUltraPolishOffer_->sessionID);
    setPendingUltraPolishOffer(offer);
    if (ultraOfferExpiryTask_)
        ultraOfferExpiryTask_->cancel();
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start([self, offer](std::stop_token t) { return expireUltraOffer(self, offer, t); },
                                  "ultra offer expiry");
    assign(Field::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::optional<TaskHandle>(task));
}

QCoro::Task<void> DictationController::expireUltraOffer(QPointer<DictationController> self, UltraPolishOffer offer,
                                                        std::stop_token token) {
    if (!self)
        co_return;
    std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    try {
        co_await sleeps->sleepFor(std::chrono::milliseconds(30'000), token);
    } catch (...) {
        co_return;
    }
    if (!self || !self->pendingUltraPolishOffer_ || self->pendingUltraPolishOffer_->sessionID != offer.sessionID)
        co_return;
    self->setPendingUltraPolishOffer(std::nullopt);
    self->assign(Field::ultraOfferExpiryTask, self->ultraOfferExpiryTask_, std::nullopt);
    self->releaseInsertionReceipt(offer.sessionID);
}

QCoro::Task<void> DictationController::applyUltraPolishOffer() {
    if (!pendingUltraPolishOffer_)
        co_return;
    QPointer<DictationController> self(this);
    const UltraPolishOffer offer = *pendingUltraPolishOffer_;
    if (ultraOfferExpiryTask_) {
        ultraOfferExpiryTask_->cancel();
        assign(Field::ultraOfferExpiryTask, ultraOfferExpiryTask_, std::nullopt);
    }
    std::shared_ptr<TextInsertionService> insertion = services_.insertion;
    DeferredSwapResult swap = co_await insertion->swapInsertedText(offer.sessionID, offer.text, CleanupLevel::ultra,
                                                                   DeferredSwapPurpose::ultraOffer, true);
    if (!self)
        co_return;
    if (self->pendingUltraPolishOffer_ == offer)
        self->setPendingUltraPolishOffer(std::nullopt);
    self->setLastNotice(backgroundPolishRules::swapped(swap) ? backgroundPolishRules::ultraApplied
                                                             : backgroundPolishRules::ultraOfferStale);
}

} // namespace tolvane
