/*
 * Drives the permission monitor's polling loop with virtual sleeps and checks when it reports
 * changes. A test sets a baseline in the probe and the center, starts the monitor, changes the
 * probe, then moves time in small steps until a hook has fired. Both the delay and the number of
 * reports are checked. The loop also does real work on another thread, so time may move only while
 * it sleeps.
 */
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/PermissionCenter.h"
#include "app/PermissionMonitor.h"
#include "support/EventLoop.h"
#include "support/FakePermissionProbe.h"
#include "support/VirtualTime.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::FakePermissionProbe;
using testing::VirtualTime;

// The monitor is declared last because it uses the center, the sleeps and the counters. It is
// therefore the first to be destroyed.
struct MonitorFixture : ::testing::Test {
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    PermissionCenter center{probe};
    VirtualTime time;
    int gained = 0;
    int lost = 0;
    std::vector<std::pair<PermissionState, PermissionState>> speech;
    PermissionMonitor monitor{center, time.sleeps,
                              PermissionMonitor::Hooks{[this] { ++gained; }, [this] { ++lost; },
                                                       [this](PermissionState from, PermissionState to) {
                                                           speech.emplace_back(from, to);
                                                       }}};

    // Stopping does not end the loop at once. The wait keeps the fixture's members alive until
    // nothing can call the hooks any more.
    void TearDown() override {
        monitor.stop();
        ASSERT_TRUE(testing::waitUntil([&] { return !monitor.isRunning(); }));
    }

    // Sets the three required permissions to the given state, denied included. It changes the
    // probe alone; the center learns of it at its next read.
    void grantRequired(PermissionState state) {
        probe->set(PermissionKind::microphone, state);
        probe->set(PermissionKind::accessibility, state);
        probe->set(PermissionKind::inputMonitoring, state);
    }

    // Moves virtual time only while the loop sleeps: its reads run on a real worker thread,
    // and the time they take must not count as the loop's period. Returns the virtual time it
    // took until `seen` held, or none within `limit`.
    std::optional<std::chrono::milliseconds> advanceUntil(const std::function<bool()>& seen,
                                                          std::chrono::milliseconds limit) {
        // Steps of 1 ms give the delay to the millisecond.
        for (auto spent = 0ms; spent <= limit; spent += 1ms) {
            if (!testing::waitUntil([&] { return seen() || time.sleeps->pendingSleeps() > 0; }))
                return std::nullopt;
            // Checked before time moves, so a change that is already visible costs 0 ms.
            if (seen())
                return spent;
            time.sleeps->advance(1ms);
            // Lets the woken loop run before the next check looks for a pending sleep.
            VirtualTime::settle();
        }
        return std::nullopt;
    }
};

TEST_F(MonitorFixture, NoticesAGrantWithinHalfASecondAndALossWithinThree) {
    grantRequired(PermissionState::denied);
    center.refresh();
    monitor.start();

    grantRequired(PermissionState::granted);
    // The limit is well above the 500 ms allowed, so a slow loop fails with its measured delay
    // instead of with no value.
    const auto gainedAfter = advanceUntil([&] { return gained == 1; }, 3000ms);
    ASSERT_TRUE(gainedAfter);
    EXPECT_LE(*gainedAfter, 500ms);

    probe->set(PermissionKind::accessibility, PermissionState::denied);
    const auto lostAfter = advanceUntil([&] { return lost == 1; }, 6000ms);
    ASSERT_TRUE(lostAfter);
    EXPECT_LE(*lostAfter, 3000ms);
    EXPECT_GT(*lostAfter, 500ms) << "while everything is granted the loop polls every 3 s";
    EXPECT_EQ(gained, 1);
}

TEST_F(MonitorFixture, SpeechRecognitionChangesAreReportedWithBothStates) {
    grantRequired(PermissionState::granted);
    center.refresh();
    monitor.start();
    probe->set(PermissionKind::speechRecognition, PermissionState::granted);
    // Everything required is granted, so the loop polls every 3 s and 4 s are enough for one poll.
    ASSERT_TRUE(advanceUntil([&] { return !speech.empty(); }, 4000ms));
    EXPECT_EQ(speech.front(), std::make_pair(PermissionState::notDetermined, PermissionState::granted));
    EXPECT_EQ(gained, 0) << "a loop that starts with everything granted reports no gain";
}

TEST_F(MonitorFixture, RestartingTakesANewBaseline) {
    grantRequired(PermissionState::denied);
    center.refresh();
    monitor.start();
    // Granted and applied just before the restart, as a permission request does.
    grantRequired(PermissionState::granted);
    center.refresh();
    // The first loop began with the permissions denied. If that baseline survived the restart, the
    // next poll would report a gain the center already knows about.
    monitor.start();
    // Waits past one full 3 s poll, so a false report would have had time to appear.
    EXPECT_FALSE(advanceUntil([&] { return gained > 0; }, 4000ms));
    // Silence alone could also come from a loop that has ended.
    EXPECT_TRUE(monitor.isRunning());
}

} // namespace
} // namespace tolvane
