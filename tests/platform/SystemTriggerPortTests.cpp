#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/FakeSleepWakeMonitor.h"

namespace tolvane {
namespace {

using testing::FakeNetworkPathMonitor;
using testing::FakeSleepWakeMonitor;

TEST(NetworkRestore, OnlyAReturnToSatisfiedFromAKnownOtherStatusCounts) {
    using S = NetworkPathStatus;
    struct Case {
        std::optional<S> previous;
        S current;
        bool restored;
    };
    const Case cases[] = {
        {std::nullopt, S::satisfied, false},   {S::satisfied, S::satisfied, false},
        {S::unsatisfied, S::satisfied, true},  {S::requiresConnection, S::satisfied, true},
        {S::satisfied, S::unsatisfied, false}, {S::unsatisfied, S::requiresConnection, false},
        {std::nullopt, S::unsatisfied, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNetworkRestored(c.previous, c.current), c.restored);
}

TEST(NetworkRestore, TheFakeDeliversTheStatusAtStartLikeTheRealMonitor) {
    FakeNetworkPathMonitor monitor;
    monitor.update(NetworkPathStatus::satisfied);
    std::vector<NetworkPathStatus> seen;
    QObject::connect(&monitor, &NetworkPathMonitor::pathUpdated,
                     [&](NetworkPathStatus s) { seen.push_back(s); });
    ASSERT_TRUE(monitor.start());
    monitor.update(NetworkPathStatus::unsatisfied);
    EXPECT_EQ(seen, (std::vector{NetworkPathStatus::satisfied, NetworkPathStatus::unsatisfied}));
}

TEST(SleepHandlers, RunInOrderEachAwaitedAFailureDoesNotStopTheRestARemovedOneDoesNotRun) {
    FakeSleepWakeMonitor monitor;
    ASSERT_TRUE(monitor.start());
    auto order = std::make_shared<std::vector<std::string>>();
    monitor.addWillSleepHandler([order]() -> QCoro::Task<void> {
        return [](std::shared_ptr<std::vector<std::string>> o) -> QCoro::Task<void> {
            o->push_back("first");
            throw std::runtime_error("could not secure");
            co_return;
        }(order);
    });
    const auto removed = monitor.addWillSleepHandler([order]() -> QCoro::Task<void> {
        return [](std::shared_ptr<std::vector<std::string>> o) -> QCoro::Task<void> {
            o->push_back("removed");
            co_return;
        }(order);
    });
    monitor.addWillSleepHandler([order, &monitor]() -> QCoro::Task<void> {
        return [](std::shared_ptr<std::vector<std::string>> o, bool held) -> QCoro::Task<void> {
            o->push_back(held ? "last, sleep held back" : "last, too late");
            co_return;
        }(order, monitor.sleepHeldBack);
    });
    monitor.removeWillSleepHandler(removed);

    testing::runTask(monitor.sleep());
    EXPECT_EQ(*order, (std::vector<std::string>{"first", "last, sleep held back"}));
    EXPECT_FALSE(monitor.sleepHeldBack);
    monitor.wake();
    EXPECT_TRUE(monitor.sleepHeldBack);
}

} // namespace
} // namespace tolvane
