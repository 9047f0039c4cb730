#include "dictation/FinishingTake.h"

#include <exception>

#include "base/async/Cancellation.h"

namespace tolvane {

FinishingTake::FinishingTake(std::shared_ptr<ActiveSession> session, std::optional<TaskHandle> finalization)
    : session_(std::move(session)), finalization_(std::move(finalization)) {}

QCoro::Task<void> FinishingTake::finished(std::stop_token token) const {
    if (!finalization_)
        co_return;
    TaskHandle finalization = *finalization_;
    try {
        co_await finalization.wait(token);
    } catch (const CancellationError&) {
        if (token.stop_requested())
            throw;
    } catch (const std::exception&) {
        // How it ended is its own business; the engine is free either way.
    }
}

QCoro::Task<void> FinishingTake::insertionEnded(std::stop_token token) const {
    // Awaited without holding a copy: a take that is dropped unsettled ends the wait too.
    QCoro::Task<void> ended = session_->insertionTurn.value(token);
    try {
        co_await std::move(ended);
    } catch (const CancellationError&) {
        if (token.stop_requested())
            throw;
    } catch (const std::exception&) {
        // Its record went without settling: nothing of it is on its way to the field.
    }
}

void FinishingTake::stop() const {
    if (finalization_)
        finalization_->cancel();
}

} // namespace tolvane
