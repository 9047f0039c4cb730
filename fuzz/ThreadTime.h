#pragma once

#include <time.h>

#include <chrono>

namespace tolvane::fuzzing {

// CPU time of this thread: the machine a fuzzer runs on is often busy, and what is bounded is
// the work, not the wait for a core.
inline std::chrono::nanoseconds threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace tolvane::fuzzing
