#pragma once

#include <mutex>
#include <optional>

namespace tolvane {

// When the first partial transcript of a measured reading arrived, in milliseconds from the
// start of the reading. Partials arrive on the speech engine's side while the measurement reads
// the time on its own, so the value sits behind a lock; the first arrival is the one that counts.
class PartialTimingTracker {
public:
    // Keeps the first time given; later ones change nothing. A time that is not a finite,
    // non-negative number is no measurement and is ignored.
    void recordPartial(double milliseconds);
    // Absent until a partial was recorded.
    std::optional<double> firstPartialMilliseconds() const;

private:
    mutable std::mutex mutex_;
    std::optional<double> firstPartialMilliseconds_;
};

} // namespace tolvane
