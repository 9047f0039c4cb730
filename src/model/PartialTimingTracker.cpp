/*
 * Keeps the first valid partial time under a mutex, so one thread can record while another reads.
 */
#include "model/PartialTimingTracker.h"

#include <cmath>

namespace tolvane {

void PartialTimingTracker::recordPartial(double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds < 0)
        return;
    // Test and store share one lock; otherwise two partials arriving together could both find the
    // value absent, and the later would overwrite the first.
    const std::lock_guard lock(mutex_);
    if (!firstPartialMilliseconds_)
        firstPartialMilliseconds_ = milliseconds;
}

std::optional<double> PartialTimingTracker::firstPartialMilliseconds() const {
    const std::lock_guard lock(mutex_);
    return firstPartialMilliseconds_;
}

} // namespace tolvane
