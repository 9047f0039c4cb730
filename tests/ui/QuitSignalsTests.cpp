#include "ui/shell/QuitSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace tolvane::ui;

// Each signal is one request on the event loop, two read at once included: a second one is how a
// user (or a session) says "now", and must not merge into the first.
TEST(QuitSignals, TermAndIntBecomeQuitRequestsOnTheEventLoopOnePerSignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        int requests = 0;
        QuitSignals quitSignals([&requests] { ++requests; });
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(requests, 0) << "nothing runs inside the handler";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests < 2 && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(requests, 2) << signal;
    }
}

// A loop that cannot take the quit up (here: nobody runs it) is reported from the watcher's own
// thread within its limit, so the way out can be bounded from the signal on; the quit is still
// taken up once the loop runs. A loop that takes it up is never reported.
TEST(QuitSignals, AQuitTheLoopDoesNotTakeUpIsReportedFromAnotherThread) {
    std::atomic<int> unanswered{0};
    int requests = 0;
    {
        QuitSignals quitSignals([&requests] { ++requests; }, [&unanswered] { ++unanswered; });
        ASSERT_EQ(::raise(SIGTERM), 0);
        // Waits without running the loop: the loop is what is held.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (unanswered == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        EXPECT_EQ(unanswered, 1);
        EXPECT_EQ(requests, 0);
        while (requests == 0 && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(requests, 1);

        ASSERT_EQ(::raise(SIGINT), 0);
        while (requests == 1 && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(requests, 2);
    }
    // Gone, its watcher has ended: the answered quit was never reported.
    EXPECT_EQ(unanswered, 1);
}
