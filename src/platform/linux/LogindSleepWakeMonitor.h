#pragma once

#include <QPointer>

#include <cstdint>

#include "platform/SleepWakeMonitor.h"

namespace tolvane {

// systemd-logind on the system bus: PrepareForSleep(true) before sleep, (false) after wake.
// A delay inhibitor lock is held while subscribed; logind waits for it (up to its
// InhibitDelayMaxSec) before sleeping, so it is closed once the handlers are done and taken
// again on wake.
class LogindSleepWakeMonitor final : public SleepWakeMonitor {
    Q_OBJECT

public:
    explicit LogindSleepWakeMonitor(QObject* parent = nullptr);
    ~LogindSleepWakeMonitor() override;

    Capability probe() override;
    bool start() override;
    void stop() override;
    bool isRunning() const override { return running_; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    static QCoro::Task<void> takeInhibitor(QPointer<LogindSleepWakeMonitor> self);
    static QCoro::Task<void> handleSleep(QPointer<LogindSleepWakeMonitor> self);
    void releaseInhibitor();

    bool running_ = false;
    bool inhibitorRequested_ = false;
    int inhibitorFd_ = -1;
    // Counts wakes, so handlers that outlast a wake know the lock must be taken again.
    std::uint64_t wakes_ = 0;
};

} // namespace tolvane
