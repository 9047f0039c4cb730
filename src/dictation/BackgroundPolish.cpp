#include "dictation/DictationController.h"

#include "dictation/BackgroundPolishRules.h"

namespace tolvane {

void DictationController::startBackgroundPolish(const Uuid& sessionID, std::string name, TaskHandle::Body body) {
    if (auto existing = postprocessingTasks_.find(sessionID); existing != postprocessingTasks_.end()) {
        existing->second.cancel();
        postprocessingTasks_.erase(existing);
    }
    QPointer<DictationController> self(this);
    auto task = TaskHandle::start(std::move(body), std::move(name));
    if (self && !task.isFinished()) {
        self->postprocessingTasks_.insert_or_assign(sessionID, task);
        emit self->changed(Field::postprocessingTasks);
    }
}

void DictationController::endBackgroundPolish(const Uuid& sessionID) {
    if (postprocessingTasks_.erase(sessionID) > 0)
        emit changed(Field::postprocessingTasks);
}

void DictationController::makeUltraPolishOffer(const Uuid& sessionID, std::string text) {
    UltraPolishOffer offer{sessionID, std::move(text), services_.wallClock->now()};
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
