#pragma once

#include "base/Clock.h"
#include "base/async/Resolution.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tolvane {

// Suspends the calling coroutine for `duration` on the continuous clock, so time the machine
// spends asleep counts. Needs an event loop on the calling thread. Throws CancellationError
// as soon as `token` is stopped, whichever thread stops it; a duration of zero or less
// returns at once (still throwing when the token is already stopped).
QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token token = {});

// Where a component that waits gets its sleeps, so tests can move time instead of waiting.
class SleepSource {
public:
    virtual ~SleepSource() = default;
    virtual QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token token) = 0;
    // The real continuous-clock sleep above.
    static std::shared_ptr<SleepSource> system();
};

// Sleeps that end only when advance() moves time past their deadline, in deadline order.
// Cancellation behaves as in the real sleep. A source destroyed under pending sleeps ends
// them with BrokenPromiseError.
class ManualSleepSource final : public SleepSource {
public:
    QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token token) override;

    void advance(std::chrono::nanoseconds by);
    ContinuousInstant now() const;
    // Sleeps begun and neither due nor canceled; lets a test wait until a sleep has started.
    std::size_t pendingSleeps() const;
    // The earliest deadline among those sleeps; none while nothing sleeps.
    std::optional<ContinuousInstant> nextDeadline() const;

private:
    struct Sleeper {
        std::uint64_t id = 0;
        ContinuousInstant deadline;
        Resolution<void> woken;
    };

    void forget(std::uint64_t id);

    mutable std::mutex mutex_;
    ContinuousInstant now_{};
    std::uint64_t nextId_ = 1;
    std::vector<Sleeper> sleepers_;
};

} // namespace tolvane
