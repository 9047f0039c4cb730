/*
 * Races an operation against a timer and tells whether the operation ended first. Two helper tasks
 * share one resolution, one answering true when the operation ends and the other false when time
 * runs out, and the caller waits for that answer.
 */
#include "speech/SpeechOperationDeadline.h"

namespace tolvane {

namespace {

QCoro::Task<void> awaitCompletion(TaskHandle operation, Resolution<bool> resolution) {
    try {
        co_await operation.wait();
    } catch (...) {
        // How the operation ended is its owner's business; here only the moment counts.
    }
    // Reached after a failure too, so true means the operation ended in time, not that it
    // succeeded.
    resolution.resolve(true);
}

QCoro::Task<void> awaitDeadline(std::shared_ptr<SleepSource> sleeper, std::chrono::nanoseconds deadline,
                                SpeechOperationDeadline::Extension extension, Resolution<bool> resolution,
                                std::stop_token token) {
    try {
        co_await sleeper->sleepFor(deadline, token);
        // The extension is asked again after each added sleep: a 5 s deadline extended by 2 s and
        // then by zero is late after 7 s. An empty extension leaves the deadline as given.
        while (extension) {
            const std::chrono::nanoseconds more = extension();
            if (more <= std::chrono::nanoseconds::zero())
                break;
            co_await sleeper->sleepFor(more, token);
        }
    } catch (...) {
        // A cut-short timer still decides "late"; it is only cut short once the race is decided.
    }
    resolution.resolve(false);
}

} // namespace

QCoro::Task<bool> finishesBeforeDeadline(TaskHandle operation, std::chrono::nanoseconds deadline,
                                         std::shared_ptr<SleepSource> sleeper,
                                         SpeechOperationDeadline::Extension extension) {
    Resolution<bool> resolution;
    auto completion = TaskHandle::start(
        [operation, resolution](std::stop_token) { return awaitCompletion(operation, resolution); });
    auto timer = TaskHandle::start([sleeper, deadline, extension, resolution](std::stop_token token) {
        return awaitDeadline(sleeper, deadline, extension, resolution, token);
    });
    const bool finished = co_await resolution.value();
    // Only the helpers are cancelled here; the timer would otherwise sleep on after the answer is
    // known.
    completion.cancel();
    timer.cancel();
    co_return finished;
}

} // namespace tolvane
