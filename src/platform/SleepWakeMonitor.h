#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QObject>

#include <qcoro/qcorotask.h>

#include "platform/Capability.h"

namespace tolvane {

// The machine going to sleep and waking up. While it runs, the monitor holds sleep back
// (as far as the system allows) until every will-sleep handler has finished, so a dictation
// in progress is secured before the lid closes; it holds it back again after each wake.
class SleepWakeMonitor : public QObject {
    Q_OBJECT

public:
    // Awaited in turn, in the order they were added, before the machine may sleep. A handler
    // must not throw; one that does is logged and the next still runs.
    using WillSleepHandler = std::function<QCoro::Task<void>()>;
    using HandlerId = std::uint64_t;

    using QObject::QObject;
    ~SleepWakeMonitor() override = default;

    virtual Capability probe() = 0;
    // Subscribes to sleep and wake and begins holding sleep back; true when subscribed.
    virtual bool start() = 0;
    // Unsubscribes and lets the machine sleep freely.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    HandlerId addWillSleepHandler(WillSleepHandler handler);
    void removeWillSleepHandler(HandlerId id);

signals:
    // Every will-sleep handler has returned and the machine may sleep now.
    void sleepReady();
    void didWake();

protected:
    // Runs the handlers registered when it begins; a handler removed meanwhile still runs.
    QCoro::Task<void> runWillSleepHandlers();

private:
    HandlerId nextId_ = 1;
    std::vector<std::pair<HandlerId, WillSleepHandler>> handlers_;
};

} // namespace tolvane
