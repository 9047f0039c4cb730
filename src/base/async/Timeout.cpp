#include "base/async/Timeout.h"

namespace tolvane {

TimeoutError::TimeoutError() : Error("The operation timed out.") {}

namespace detail {

QCoro::Task<void> runTimeoutTimer(SleepSource& sleeps, std::chrono::nanoseconds limit,
                                  std::shared_ptr<TimeoutRace> race) {
    try {
        co_await sleeps.sleepFor(limit, race->timerStop.get_token());
        race->timedOut = true;
    } catch (const CancellationError&) {
        co_return; // the body ended first, or the caller stopped both
    } catch (...) {
        // Without a timer the limit cannot be kept; better to fail than to run unbounded.
        race->timerError = std::current_exception();
    }
    race->bodyStop.request_stop();
}

} // namespace detail

} // namespace tolvane
