#pragma once

#include <qcoro/qcorotask.h>

#include "platform/SleepWakeMonitor.h"

namespace tolvane::testing {

// Sleep and wake on demand. `sleepHeldBack` stands for the system's delay lock: taken at
// start and on wake, let go once every will-sleep handler has returned.
class FakeSleepWakeMonitor final : public SleepWakeMonitor {
public:
    Capability capability = Capability::yes();
    bool sleepHeldBack = false;

    Capability probe() override { return capability; }
    bool start() override {
        if (!capability.available)
            return false;
        running_ = true;
        sleepHeldBack = true;
        return true;
    }
    void stop() override {
        running_ = false;
        sleepHeldBack = false;
    }
    bool isRunning() const override { return running_; }

    // The machine is about to sleep: completes once the handlers have let it.
    QCoro::Task<void> sleep() {
        if (!running_)
            co_return;
        co_await runWillSleepHandlers();
        sleepHeldBack = false;
        emit sleepReady();
    }
    void wake() {
        if (!running_)
            return;
        sleepHeldBack = true;
        emit didWake();
    }

private:
    bool running_ = false;
};

} // namespace tolvane::testing
