#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>

namespace tolvane::fuzzing {

// CPU time of this thread: the machine a fuzzer runs on is often busy, and what is bounded is
// the work, not the wait for a core.
inline std::chrono::nanoseconds threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The least thread CPU time of up to three runs of a deterministic `pass`, stopping at the first
// within `bound`. Even thread time swells on a busy machine (a sibling hyperthread halves a core,
// other processes evict the caches, page faults wait on the kernel), so one slow run can be the
// machine's; an input whose own cost is over the bound is over it every time.
template <typename Pass> std::chrono::nanoseconds leastThreadTime(std::chrono::nanoseconds bound, Pass pass) {
    std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
    for (int run = 0; run < 3 && least > bound; ++run) {
        const auto started = threadTime();
        pass();
        least = std::min(least, threadTime() - started);
    }
    return least;
}

} // namespace tolvane::fuzzing
