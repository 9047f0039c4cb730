/*
 * Checks that the tracker keeps the first valid time it is given and ignores later ones, also when
 * several threads record at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "model/PartialTimingTracker.h"

namespace tolvane {
namespace {

TEST(PartialTimingTracker, TheFirstPartialCountsAndNothingElse) {
    PartialTimingTracker tracker;
    EXPECT_FALSE(tracker.firstPartialMilliseconds());
    // The invalid values come first to show that they don't take the single slot.
    tracker.recordPartial(std::numeric_limits<double>::quiet_NaN());
    tracker.recordPartial(-1);
    tracker.recordPartial(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(tracker.firstPartialMilliseconds()) << "no time is no measurement";
    tracker.recordPartial(412.5);
    tracker.recordPartial(180);
    EXPECT_EQ(tracker.firstPartialMilliseconds(), 412.5);
}

TEST(PartialTimingTracker, PartialsFromSeveralThreadsKeepExactlyOne) {
    PartialTimingTracker tracker;
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i)
        threads.emplace_back([&tracker, i] {
            // Thread i records 1000i, 1000i + 1 and so on. Its own first call comes before its
            // others, so the kept value must be a multiple of 1000: 3000 can win, 3007 can't.
            for (int k = 0; k < 100; ++k)
                tracker.recordPartial(i * 1000.0 + k);
        });
    for (auto& thread : threads)
        thread.join();
    const auto first = tracker.firstPartialMilliseconds();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::fmod(*first, 1000.0), 0.0) << "the first value some thread recorded";
}

} // namespace
} // namespace tolvane
