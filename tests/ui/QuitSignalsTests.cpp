#include "ui/shell/QuitSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <csignal>

using namespace tolvane::ui;

TEST(QuitSignals, TermAndIntBecomeOneQuitRequestOnTheEventLoop) {
    for (const int signal : {SIGTERM, SIGINT}) {
        int requests = 0;
        QuitSignals quitSignals([&requests] { ++requests; });
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(requests, 0) << "nothing runs inside the handler";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requests == 0 && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(requests, 1) << signal;
    }
}
