#include "app/PermissionMonitor.h"

#include "base/async/Cancellation.h"

namespace tolvane {

PermissionMonitor::PermissionMonitor(PermissionCenter& center, std::shared_ptr<SleepSource> sleeps,
                                     Hooks hooks, QObject* parent)
    : QObject(parent), center_(&center), sleeps_(std::move(sleeps)), hooks_(std::move(hooks)) {}

PermissionMonitor::~PermissionMonitor() {
    stop();
}

void PermissionMonitor::start() {
    stop();
    // Detached and holding the monitor weakly: a read in flight on the worker cannot be
    // interrupted, so the old loop simply ends at its next check.
    loop_ = TaskHandle::start([self = QPointer(this)](std::stop_token token) { return run(self, token); },
                              "permission monitor");
}

void PermissionMonitor::stop() {
    if (loop_)
        loop_->cancel();
}

bool PermissionMonitor::isRunning() const {
    return loop_ && !loop_->isFinished();
}

QCoro::Task<void> PermissionMonitor::run(QPointer<PermissionMonitor> self, std::stop_token token) {
    if (!self || !self->center_)
        co_return;
    bool granted = self->center_->requiredPermissionsGranted();
    PermissionState speech = self->center_->speechRecognition();
    const std::shared_ptr<SleepSource> sleeps = self->sleeps_;
    while (!token.stop_requested()) {
        try {
            co_await sleeps->sleepFor(granted ? grantedPeriod : missingPeriod, token);
        } catch (const CancellationError&) {
            co_return;
        }
        if (token.stop_requested() || !self || !self->center_)
            co_return;
        const QPointer<PermissionCenter> center = self->center_;
        co_await center->refreshInBackground();
        if (token.stop_requested() || !self || !center)
            co_return;

        if (const PermissionState now = center->speechRecognition(); now != speech) {
            const PermissionState before = speech;
            speech = now;
            // Copies: a hook may restart or destroy this monitor.
            if (const auto hook = self->hooks_.speechRecognitionChanged)
                hook(before, now);
            if (token.stop_requested() || !self || !center)
                co_return;
        }
        const bool now = center->requiredPermissionsGranted();
        if (now == granted)
            continue;
        granted = now;
        const auto hook = now ? self->hooks_.requiredGained : self->hooks_.requiredLost;
        if (hook)
            hook();
    }
}

} // namespace tolvane
