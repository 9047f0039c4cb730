#include "dictation/Take.h"

#include <chrono>
#include <exception>
#include <functional>

#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "base/async/Timeout.h"
#include "dictation/TakePorts.h"

namespace tolvane {

namespace {

// A write into the field ends within its own bounds; this only keeps a stuck one from holding
// a quit.
constexpr auto landingGrace = std::chrono::seconds(2);

// Made outside the coroutine: GCC 12 frees a capturing lambda built inside a coroutine body
// twice once the operation it is handed to ends.
std::function<QCoro::Task<void>(std::stop_token)> waitForLanding(Resolution<> landing) {
    return [landing](std::stop_token token) { return landing.value(std::move(token)); };
}

} // namespace

Take::Take() {
    request.sessionID = Uuid::random();
}

QCoro::Task<void> Take::armingEnded(std::stop_token token) const {
    if (!armingTask)
        co_return;
    // A copy: arming lets go of its own handle as it ends.
    TaskHandle running = *armingTask;
    co_await running.wait(std::move(token));
}

void Take::release(ContinuousInstant at, TakeFinishing finishing) {
    if (releaseInstant)
        return;
    if (elapsedTask)
        elapsedTask->cancel();
    releaseInstant = at;
    volatileTranscriptAtRelease = display().partialText;
    // The engine's latest partial holds what the pill shows: whether it heard the whole take
    // decides whether its text goes in early.
    if (latestPartial && latestPartial->text == display().partialText)
        partialAtRelease = latestPartial;
    if (captureReady)
        finishing.start(shared_from_this());
    else
        pendingReleaseInstant = at;
}

void Take::armingDone(TaskHandle connection, TakeFinishing finishing) {
    connectionTask = std::move(connection);
    captureReady = true;
    armingTask.reset();
    std::optional<ContinuousInstant> release = releaseInstant;
    if (!release)
        release = pendingReleaseInstant;
    if (release) {
        pendingReleaseInstant.reset();
        releaseInstant = release;
        finishing.start(shared_from_this());
    }
}

bool Take::report(TakeLivePort& live, TakeActivity activity) {
    activity_ = activity;
    return live.takeActivityChanged(*this);
}

QCoro::Task<void> Take::awaitLanding(std::shared_ptr<SleepSource> sleeps) {
    std::shared_ptr<Take> take = shared_from_this();
    // From here its row is decided by what has landed: a text still waiting for its turn, or
    // for its engine, must not go into the field after the row has called it not attempted.
    take->writesClosed_ = true;
    if (!take->landing || take->landing->isResolved())
        co_return;
    // Text on its way into the field lands or not while we wait; the row then says which,
    // rather than calling words that are in the field never attempted.
    try {
        co_await withTimeout<void>(*sleeps, landingGrace, waitForLanding(*take->landing));
    } catch (...) {
        // A write that never returned is recorded as not attempted, its audio kept.
    }
}

QCoro::Task<void> Take::finalizationEnded(std::stop_token token) const {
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

QCoro::Task<void> Take::insertionEnded(std::stop_token token) const {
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

void Take::stopFinalization() const {
    if (finalization)
        finalization->cancel();
}

bool Take::finishesNormally() const {
    // A take that ends normally is terminating while its engine closes; any other is being
    // cancelled or failed, and keeps the controller until it has been told.
    return releaseInstant && !(terminating() && !closingEngine()) && !voiceEditSelection &&
           !withholdsInsertion && finalization && !ending();
}

void Take::stopTasks() const {
    for (const auto* task : {&armingTask, &connectionTask, &partialTask, &elapsedTask, &finalization})
        if (*task)
            (*task)->cancel();
}

} // namespace tolvane
