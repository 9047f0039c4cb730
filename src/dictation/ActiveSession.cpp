#include "dictation/ActiveSession.h"

#include <exception>

#include "base/async/Cancellation.h"

namespace tolvane {

QCoro::Task<void> ActiveSession::finalizationEnded(std::stop_token token) const {
    if (!finalization)
        co_return;
    TaskHandle running = *finalization;
    try {
        co_await running.wait(token);
    } catch (const CancellationError&) {
        if (token.stop_requested())
            throw;
    } catch (const std::exception&) {
        // How it ended is its own business; the engine is free either way.
    }
}

QCoro::Task<void> ActiveSession::insertionEnded(std::stop_token token) const {
    // Awaited without holding a copy: a take that is dropped unsettled ends the wait too.
    QCoro::Task<void> ended = insertionTurn.value(token);
    try {
        co_await std::move(ended);
    } catch (const CancellationError&) {
        if (token.stop_requested())
            throw;
    } catch (const std::exception&) {
        // Its record went without settling: nothing of it is on its way to the field.
    }
}

void ActiveSession::stopFinalization() const {
    if (finalization)
        finalization->cancel();
}

bool ActiveSession::finishesNormally() const {
    // A take that ends normally is terminating while its engine closes; any other is being
    // cancelled or failed, and keeps the controller until it has been told.
    return releaseInstant && !(isTerminating && !closingEngine) && !voiceEditSelection &&
           !withholdsInsertion && finalization && !ending;
}

void ActiveSession::stopTasks() const {
    for (const auto* task : {&armingTask, &connectionTask, &partialTask, &elapsedTask, &finalization})
        if (*task)
            (*task)->cancel();
}

} // namespace tolvane
