#include "app/AppModel.h"

#include <algorithm>
#include <exception>

#include "app/AppPreferences.h"
#include "app/ModifierShortcutMonitor.h"
#include "app/PermissionCenter.h"
#include "base/Log.h"
#include "base/async/Cancellation.h"
#include "dictation/DictationController.h"
#include "dictation/PersistedRecoveryCoordinator.h"
#include "platform/SleepWakeMonitor.h"
#include "speech/AppleSpeechProvider.h"

namespace tolvane {

namespace {

using Trigger = PersistedRecoveryCoordinator::Trigger;

const Logger& loopLog() {
    static const Logger logger("app-loops");
    return logger;
}

// A wait cut short by cancellation is no error: the caller's next check ends the loop. Any
// other failure of the clock ends it too, rather than spinning without a pause.
QCoro::Task<bool> pause(std::shared_ptr<SleepSource> sleeps, std::chrono::milliseconds period,
                        std::stop_token token) {
    try {
        co_await sleeps->sleepFor(period, token);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        loopLog().error(std::string("A background wait failed: ") + error.what());
        co_return false;
    }
    co_return true;
}

// The coordinator is shared: it outlives this wait even when the model does not.
QCoro::Task<void> sendRecoveryTrigger(QPointer<AppModel> self, Trigger trigger) {
    if (!self)
        co_return;
    const std::shared_ptr<PersistedRecoveryCoordinator> coordinator =
        self->dictation().recovery().persistedRecoveryCoordinator();
    co_await coordinator->trigger(trigger);
}

} // namespace

void AppModel::purgeExpiredRecoveryAudio() {
    try {
        store().history().expireRecoveryAudio(services_.wallClock->now());
    } catch (const std::exception& error) {
        // Nothing the user can act on, and the next maintenance pass purges again.
        loopLog().error(std::string("Expired recovery audio could not be removed: ") + error.what());
    }
}

// ---- Maintenance loop ----

void AppModel::startMaintenanceLoop() {
    if (maintenanceTask_)
        maintenanceTask_->cancel();
    assignTask(Field::maintenanceTask, maintenanceTask_,
               TaskHandle::start(
                   [self = QPointer(this)](std::stop_token token) { return runMaintenanceLoop(self, token); },
                   "maintenance loop"));
}

QCoro::Task<void> AppModel::runMaintenanceLoop(QPointer<AppModel> self, std::stop_token token) {
    if (!self)
        co_return;
    const std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    while (!token.stop_requested()) {
        // Start-up has just purged and loaded, so the first pass comes an hour later.
        if (!co_await pause(sleeps, maintenancePeriod, token))
            co_return;
        if (!self || token.stop_requested())
            co_return;
        self->purgeExpiredRecoveryAudio();
        self->refreshLocalData(0, true);
        self->refreshAvailability();
        co_await sendRecoveryTrigger(self, Trigger::maintenance);
    }
}

// ---- Permission polling loop ----

void AppModel::startPermissionMonitor() {
    if (permissionMonitorTask_)
        permissionMonitorTask_->cancel();
    assignTask(Field::permissionMonitorTask, permissionMonitorTask_,
               TaskHandle::start([self = QPointer(this)](
                                     std::stop_token token) { return runPermissionMonitor(self, token); },
                                 "permission monitor"));
}

QCoro::Task<void> AppModel::runPermissionMonitor(QPointer<AppModel> self, std::stop_token token) {
    if (!self)
        co_return;
    // The baseline is what the center holds now, not a fresh read: a change made just before
    // a restart belongs to whoever restarted the loop.
    bool granted = self->permissions().requiredPermissionsGranted();
    PermissionState speech = self->permissions().speechRecognition();
    const std::shared_ptr<SleepSource> sleeps = self->services_.sleeps;
    while (!token.stop_requested()) {
        if (!co_await pause(sleeps, granted ? permissionGrantedPeriod : permissionMissingPeriod, token))
            co_return;
        if (!self || token.stop_requested())
            co_return;
        co_await self->permissions().refreshInBackground();
        if (!self || token.stop_requested())
            co_return;

        if (const PermissionState now = self->permissions().speechRecognition(); now != speech) {
            const bool becameGranted = now == PermissionState::granted;
            speech = now;
            if (becameGranted) {
                const std::vector<std::string> order = self->preferences().fallbackOrder();
                const bool inFallback = std::find(order.begin(), order.end(),
                                                  std::string(AppleSpeechProvider::modelID)) != order.end();
                if (self->usesAppleSpeech() || inFallback)
                    self->installAppleSpeechAssets(true);
            }
            if (!self || token.stop_requested())
                co_return;
            self->refreshAvailability();
            if (!self || token.stop_requested())
                co_return;
        }

        const bool now = self->permissions().requiredPermissionsGranted();
        if (now == granted)
            continue;
        granted = now;
        if (!now) {
            // Immediately, even mid-dictation: the lane's release still reaches the controller.
            self->stopShortcutMonitor();
        } else {
            self->setPermissionsGrantedWhileRunning(true);
            self->configureShortcutMonitor();
        }
    }
}

// ---- Network path, wake and sleep ----

void AppModel::handleRecoveryNetworkPath(NetworkPathStatus status) {
    // Already on the main thread (the monitor delivers where it was started), so the status is
    // recorded at once and updates can never be recorded out of order.
    const std::optional<NetworkPathStatus> previous = previousRecoveryNetworkStatus_;
    assign(Field::previousRecoveryNetworkStatus, previousRecoveryNetworkStatus_, std::optional(status));
    if (!isNetworkRestored(previous, status))
        return;
    // A launch restore that failed offline gets its second chance with the network.
    retryAccountRestoreIfFailed();
    startDetached("network recovery trigger", [self = QPointer(this)](std::stop_token) {
        return sendRecoveryTrigger(self, Trigger::networkRestored);
    });
}

void AppModel::startRecoveryWakeObserver() {
    if (recoveryWakeObserver_ || !services_.sleepWake)
        return;
    connect(services_.sleepWake.get(), &SleepWakeMonitor::didWake, this, [this] {
        retryAccountRestoreIfFailed();
        startDetached("wake recovery trigger", [self = QPointer(this)](std::stop_token) {
            return sendRecoveryTrigger(self, Trigger::wake);
        });
    });
    assign<Notify::always>(Field::recoveryWakeObserver, recoveryWakeObserver_, true);
}

void AppModel::installSleepHooks() {
    if (sleepHooksInstalled_ || !services_.sleepWake)
        return;
    sleepHooksInstalled_ = true;
    SleepWakeMonitor& monitor = *services_.sleepWake;
    // Awaited by the monitor, which holds sleep back until the recording is secured.
    sleepHandler_ = monitor.addWillSleepHandler([self = QPointer(this)] { return runWillSleep(self); });
    connect(&monitor, &SleepWakeMonitor::didWake, this, [this] { shortcutMonitor().systemDidWake(); });
    if (!monitor.isRunning() && !monitor.start())
        loopLog().info("Sleep is not held back for a dictation in progress: " + monitor.probe().reason);
}

QCoro::Task<void> AppModel::runWillSleep(QPointer<AppModel> self) {
    if (!self)
        co_return;
    // The shortcut monitor drops a held lane and, while it runs, calls the sleep hook, which
    // starts the securing task that this wait then holds sleep back for.
    self->sleepSecuringTask_.reset();
    self->shortcutMonitor().systemWillSleep();
    if (!self || !self->sleepSecuringTask_)
        co_return;
    const TaskHandle securing = *self->sleepSecuringTask_;
    try {
        co_await securing.wait();
    } catch (const std::exception& error) {
        if (!isCancellation(std::current_exception()))
            loopLog().error(std::string("Securing a dictation before sleep failed: ") + error.what());
    }
}

void AppModel::handleSystemWillSleep() {
    sleepSecuringTask_ = TaskHandle::start(
        [self = QPointer(this)](std::stop_token) { return secureForSleep(self); }, "sleep securing");
}

QCoro::Task<void> AppModel::secureForSleep(QPointer<AppModel> self) {
    if (!self)
        co_return;
    co_await self->dictation().interruptions().handleSystemSleep();
}

} // namespace tolvane
